#include "test_host.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace test {

namespace {

TestHost& self(void* user) {
    return *static_cast<TestHost*>(user);
}

void log_cb(void* user, uint8_t level, const char* source, const char* message) {
    self(user).logs.push_back({level, source, message});
}

int32_t supports_cb(void* user, const char* name) {
    TestHost& host = self(user);
    return host.support_everything || host.supported.count(name) ? 1 : 0;
}

int32_t install_cb(void* user, uint32_t index, const char* id) {
    TestHost& host = self(user);
    int32_t result = host.install_result ? host.install_result(index, id) : 0;
    if (result == 0) host.installs.push_back({index, id});
    return result;
}

void uninstall_cb(void* user, uint32_t index, const char* id) {
    self(user).uninstalls.push_back({index, id});
}

void call_original_cb(void* user, uint32_t hook, const VeskValue* args, uint32_t count, VeskValue* result) {
    TestHost& host = self(user);
    host.original_calls.push_back({hook, std::vector<VeskValue>(args, args + count)});
    if (host.game_function) *result = host.game_function(hook, args, count);
}

} // namespace

TestHost::TestHost() {
    host.size = sizeof(VeskHost);
    host.user = this;
    host.game = "toy";
    host.disc = "ntsc";
    host.platform = "linux";
    host.port = "test-port";
    host.log = log_cb;
    host.supports = supports_cb;
    host.install_hook = install_cb;
    host.uninstall_hook = uninstall_cb;
    host.call_original = call_original_cb;
}

std::vector<std::string> TestHost::log_texts() const {
    std::vector<std::string> out;
    for (const auto& line : logs)
        out.push_back(std::to_string(line.level) + "|" + line.source + "|" + line.message);
    return out;
}

std::vector<std::string> TestHost::messages_of(const std::string& source) const {
    std::vector<std::string> out;
    for (const auto& line : logs)
        if (line.source == source) out.push_back(line.message);
    return out;
}

void TestHost::clear_records() {
    logs.clear();
    installs.clear();
    uninstalls.clear();
    original_calls.clear();
}

TempDir::TempDir() {
    std::random_device random;
    auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("vesk-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(candidate)) {
            path_ = std::filesystem::canonical(candidate);
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::string& relative, const std::string& content) const {
    auto file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << content;
    return file;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

VeskValue int_value(int64_t value) {
    VeskValue v{};
    v.int_value = value;
    return v;
}

VeskValue float_value(double value) {
    VeskValue v{};
    v.kind = 1;
    v.float_value = value;
    return v;
}

std::string take_string(char* text) {
    if (!text) throw std::runtime_error("expected a text, got NULL");
    std::string out(text);
    vesk_free_string(text);
    return out;
}

} // namespace test
