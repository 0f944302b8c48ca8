// What the paired-machine commands and the answering of devices say. The
// sentences are the ones a person reads in a machine window or on the host.
#pragma once

#include <string_view>

namespace qv::commands::machines_msg {

// Reaching a machine from this device.
inline constexpr std::string_view kNotPaired = "this window has not paired with that machine";
inline constexpr std::string_view kTokenMissing1 = "the token for ";
inline constexpr std::string_view kTokenMissing2 = " is not in the secret store: pair with it again";
inline constexpr std::string_view kNotAnAddress = " is not an address and a port";
inline constexpr std::string_view kGlimpseNoAnswer = " did not answer: ";
inline constexpr std::string_view kNotReadable = " answered, but not as a machine this application can read: ";
inline constexpr std::string_view kNoCertificate = " finished a handshake without presenting a certificate";
inline constexpr std::string_view kPairingUnreadable = " answered a pairing this application could not read: ";
inline constexpr std::string_view kArgsNotDocument1 = "the arguments for ";
inline constexpr std::string_view kArgsNotDocument2 = " are not a document: ";
inline constexpr std::string_view kAnswered = " answered ";
inline constexpr std::string_view kAnswerUnreadable = " with something this application could not read: ";
inline constexpr std::string_view kWhoUnreadable = " answered who is there with something this application could not read: ";
inline constexpr std::string_view kDidNotDecode = "the answer could not be decoded";
inline constexpr std::string_view kTooLong = "the answer was longer than this device reads";

// Answering a device on this machine.
inline constexpr std::string_view kNotForDevices =
    " is not something a paired device may ask for: a device may read what this machine can see and may "
    "change nothing";
inline constexpr std::string_view kBadArguments = " was asked for with arguments it does not take: ";
inline constexpr std::string_view kUnwritable = " answered something this build could not write down: ";
inline constexpr std::string_view kProduction =
    "that connection is marked production on the machine it lives on, and a device on the network may not open it";
inline constexpr std::string_view kLetGoWhileOpening =
    "this device was taken off the list while the connection was opening";
inline constexpr std::string_view kNotDevicesSession =
    "that session was not opened by this device, so it is not this device's to use";
inline constexpr std::string_view kNotDevicesReading =
    "that reading was not begun by this device, so it is not this device's to stop";
inline constexpr std::string_view kJournalMissed = "a statement a device ran was not written to the journal";

}  // namespace qv::commands::machines_msg
