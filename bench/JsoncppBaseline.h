// The baseline the JSON benchmarks are measured against: jsoncpp alone
// parsing a text and writing it back.
#pragma once

#include <json/json.h>

#include <string>

inline std::string JsoncppRoundTrip(const std::string& text)
{
    Json::Value parsed;
    Json::Reader reader;
    reader.parse(text, parsed, true);
    Json::FastWriter writer;
    return writer.write(parsed);
}
