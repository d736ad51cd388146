#pragma once
// Request bodies read as JSON, and refused in the service's own words when they are not.
//
// A body is taken when it is UTF-8 throughout (no overlong forms, no surrogates encoded as
// characters, nothing beyond U+10FFFF), is one JSON value (RFC 8259) with nothing after
// it, gives each member of an object once, holds no \u escape of half a surrogate pair
// without its other half, and nests its arrays and objects at most kMaxBodyDepth deep. The
// JSON library's own parser keeps the last of a member given twice without a word, and
// its messages quote the bytes it could not read, which need not be UTF-8 themselves: a
// refusal carrying them cannot even be written as JSON. So the body is read here, through
// the library's event interface, and a refusal says where the body goes wrong by its byte
// offset (counted from 0), never in the library's words.
#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace fiscal::service {

// How deep a body's arrays and objects may nest (no request of the API nests deeper than
// 4): writing a value out goes one level of the stack a level of nesting.
inline constexpr std::size_t kMaxBodyDepth = 64;

// The request's body as JSON; an empty body is an empty object. Throws ProblemError with a
// 400 malformed-body problem otherwise; for a member given twice its `field` is the JSON
// pointer of the object that holds it ("/" the body itself).
nlohmann::json ParseBody(const std::string& text);

}  // namespace fiscal::service
