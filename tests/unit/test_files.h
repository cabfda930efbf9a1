// Reading the test programs' input files (fixtures, the compiled main form).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Loads a whole file unaltered into memory, as a string or, copied from that string, as bytes.
inline std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // ASSERT needs a void function, so a failed open only marks the test failed and the caller
    // goes on with an empty result.
    EXPECT_TRUE(in) << "cannot open " << path;
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::byte> ReadBytes(const std::filesystem::path& path)
{
    const std::string text = ReadText(path);
    const auto* first = reinterpret_cast<const std::byte*>(text.data());
    // cppcheck-suppress returnDanglingLifetime ; the vector is a copy of the bytes, not a view
    return {first, first + text.size()};
}
