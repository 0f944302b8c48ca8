// Every sentence the MongoDB driver says to a person. Private to this library.
#pragma once

#include <string_view>

#include "qv/driver/messages.h"

namespace qv::driver::mongo::msg {

inline constexpr std::string_view kConsoleTakesCommandDocument =
    "this console takes one command document, and the text is not one (line ";
inline constexpr std::string_view kMongoDBCommandEndedWithout = "a MongoDB command ended without an answer";
inline constexpr std::string_view kOnlyCollectionViewHolds =
    "only a collection or a view holds documents to open, and this path names something else";
inline constexpr std::string_view kServerDidNotAnswer = qv::driver::msg::kConnectTimeout;
inline constexpr std::string_view kBuildMongoDBDriverOpens =
    "this build's MongoDB driver opens its own socket and cannot send a connection through a jump host";
inline constexpr std::string_view kHostPortCannotMake = "the host and port cannot make a MongoDB address";
inline constexpr std::string_view kWhatCameBackWas = qv::driver::msg::kNotAPlan;
inline constexpr std::string_view kCatalogueCommandAnsweredReply =
    "a catalogue command answered a reply this driver cannot read";
inline constexpr std::string_view kTlsPrefix = "encryption cannot be set up: ";

}  // namespace qv::driver::mongo::msg
