#pragma once
// A Sink that writes a gzip stream (zlib's deflate) through a FileOutput.

#include <memory>
#include <string>

#include "varnel/recording/sink.hpp"

namespace varnel::recording {

// The compression level recordings are written with; see bench/recording/reader_bench.cpp.
inline constexpr int kGzipLevel = 1;

// Throws std::runtime_error "cannot record to PATH: REASON" when it cannot be opened.
std::unique_ptr<Sink> open_gzip_sink(const std::string& path, int level = kGzipLevel);

}  // namespace varnel::recording
