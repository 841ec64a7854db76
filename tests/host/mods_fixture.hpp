// A test with a recording host, a loader and a real mods folder: the usual
// start of a test that drives script mods through the shared library.
#pragma once

#include "mod_folder.hpp"
#include "test_host.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace test {

class ModsFixture : public ::testing::Test {
  protected:
    explicit ModsFixture(const char* binding) : binding_(binding) {}

    TestHost host;
    Loader loader;
    ModsFolder mods;

    // Creates the loader (with patient limits unless others are given) and
    // loads the listed mods; what the host recorded until then is forgotten.
    void load(const std::vector<std::string>& ids, const VeskLimits* limits = nullptr) {
        ASSERT_EQ(vesk_create(binding_, &host.host, limits ? limits : patient_limits(), loader.out()),
                  VESK_OK)
            << vesk_last_error();
        ASSERT_EQ(vesk_load(loader.get(), mods.path(), plugins_json(ids).c_str()), VESK_OK)
            << vesk_last_error();
        host.clear_records();
    }

    std::string status() { return take_string(vesk_status_json(loader.get())); }

  private:
    const char* binding_;
};

} // namespace test
