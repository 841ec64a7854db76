// Nothing to build: this crate exists to pin luau0-src.
