// The input of a fuzz target read as text fields: the first iFields - 1
// lines (without their line end), then the rest of the input as the last
// field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline std::vector<std::string> FuzzLines(const uint8_t* data, size_t size, size_t iFields)
{
    std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts(iFields);
    size_t start = 0;
    for (size_t i = 0; i + 1 < iFields; i++)
    {
        size_t nl = input.find('\n', start);
        if (nl == std::string::npos)
        {
            parts[i] = input.substr(start);
            start = input.size();
            break;
        }
        parts[i] = input.substr(start, nl - start);
        start = nl + 1;
    }
    if (start < input.size()) parts[iFields - 1] = input.substr(start);
    return parts;
}
