// The records of the sharing server as they cross the command boundary and
// the protocol: snake_case keys in a fixed order, null for an absent value,
// times as decimal milliseconds text (a reader would round a 64-bit number).
// Their listings below describe them for the interface's bindings; the
// writers (to_json) are this library's own, so that a time before 1970 is
// written as "0".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qv/core/describe.h"
#include "qv/core/json.h"

namespace qv::serve {

// How the host addresses a paired device: a version-4 UUID it minted. On the
// wire a plain JSON string.
struct DeviceId {
  std::string value;
  friend bool operator==(const DeviceId&, const DeviceId&) = default;
  friend auto operator<=>(const DeviceId&, const DeviceId&) = default;
};

// One row of the host's list of paired devices; no secret travels in it.
struct PairedDevice {
  DeviceId id;
  std::string name;
  std::int64_t paired_at = 0;             // Unix milliseconds
  std::optional<std::int64_t> last_seen;  // Unix milliseconds
  std::vector<std::string> open;
  bool may_write = false;
  friend bool operator==(const PairedDevice&, const PairedDevice&) = default;
};

// Why the latest pairing offer ended; named as the words cross the wire, as
// every sharing record's keys are.
enum class WhyOfferEnded { paired, expired, tries_spent, withdrawn };

// How the latest pairing offer ended.
struct OfferEnded {
  WhyOfferEnded why = WhyOfferEnded::withdrawn;
  std::int64_t at = 0;  // Unix milliseconds
  friend bool operator==(const OfferEnded&, const OfferEnded&) = default;
};

// One address that sent wrong codes to the latest offer.
struct WrongCodes {
  std::string address;
  std::uint32_t tries = 0;
  friend bool operator==(const WrongCodes&, const WrongCodes&) = default;
};

// Everything the host's sharing window draws, in one answer.
struct SharingState {
  std::optional<std::string> reachable_at;
  std::optional<std::string> fingerprint;
  std::optional<std::string> code;
  std::vector<PairedDevice> devices;
  std::optional<OfferEnded> offer_ended;
  std::vector<WrongCodes> wrong_codes;
  friend bool operator==(const SharingState&, const SharingState&) = default;
};

// One client reading this machine; a null name is the person at the host.
struct Someone {
  std::optional<std::string> name;
  std::vector<std::string> open;
  friend bool operator==(const Someone&, const Someone&) = default;
};

// "0" for a moment before 1970.
std::string millis_text(std::int64_t unix_ms);

Json to_json(const PairedDevice& d);
Json to_json(const OfferEnded& e);
Json to_json(const WrongCodes& w);
Json to_json(const SharingState& s);
Json to_json(const Someone& s);
Json to_json(const std::vector<Someone>& list);

}  // namespace qv::serve

template <>
struct std::hash<qv::serve::DeviceId> {
  std::size_t operator()(const qv::serve::DeviceId& id) const noexcept { return std::hash<std::string>{}(id.value); }
};

QV_NEWTYPE(qv::serve::DeviceId, "quorvantel_serve",
           "How this machine addresses a paired device: opaque, minted here at pairing, never derived from "
           "anything the device said about itself.");

QV_RECORD_OPTS(qv::serve::PairedDevice, "quorvantel_serve",
               "One device on the host's list of paired devices. It carries no secret and there is no field one "
               "could travel in.",
               qv::desc::opts().no_rename(),
               QV_F(id, "How this machine addresses the device."),
               QV_F(name, "What the device called itself when it paired; shown, never parsed. Two devices may "
                          "share a name."),
               QV_F(paired_at, "The moment of pairing: milliseconds since 1970-01-01 00:00 UTC as decimal text, "
                               "so that no reader rounds a 64-bit number; a moment before 1970 is \"0\".",
                    qv::desc::AsText),
               QV_F(last_seen, "The last moment this device's token was accepted, in the same form; null if that "
                               "has not happened since the pairing.",
                    qv::desc::AsText),
               QV_F(open, "What the device has open on this machine right now, by the names a person here gives "
                          "those connections; empty when it has nothing open."),
               QV_F(may_write, "Whether the person at this machine has said this device may write; false for every "
                               "device that has just paired."));

QV_ENUM_OPTS(qv::serve::WhyOfferEnded, "quorvantel_serve::sharing", "Why the latest pairing code ended.",
             qv::desc::opts().no_rename(),
             QV_V(paired, "A device paired with it."),
             QV_V(expired, "Its two minutes ran out before anybody paired with it."),
             QV_V(tries_spent, "Wrong codes from many addresses together used up what one code may take."),
             QV_V(withdrawn, "The person at this machine hid it, or stopped sharing."));

QV_RECORD_OPTS(qv::serve::OfferEnded, "quorvantel_serve::sharing", "How the latest pairing code ended.",
               qv::desc::opts().no_rename(),
               QV_F(why, "Why it ended."),
               QV_F(at, "When: milliseconds since 1970-01-01 00:00 UTC as decimal text.", qv::desc::AsText));

QV_RECORD_OPTS(qv::serve::WrongCodes, "quorvantel_serve::sharing",
               "One address that sent the latest pairing code wrong codes.",
               qv::desc::opts().no_rename(),
               QV_F(address, "The address they came from, as this machine saw it."),
               QV_F(tries, "How many wrong codes it sent; an address that has sent three may try no more until "
                           "a code is offered again."));

QV_RECORD_OPTS(qv::serve::SharingState, "quorvantel_serve::sharing",
               "Everything the host's window draws about sharing, in one answer.",
               qv::desc::opts().no_rename(),
               QV_F(reachable_at, "This machine's address on its network, a colon, and the port the running "
                                  "listener took; null while the listener is off."),
               QV_F(fingerprint, "The fingerprint of this machine's certificate, which a device is asked to pin; "
                                 "null while the listener is off."),
               QV_F(code, "The pairing code on the screen; null when there is no offer, or when it has run out."),
               QV_F(devices, "Every paired device, oldest pairing first (by paired_at, then by id)."),
               QV_F(offer_ended, "Why the latest code ended; null while it is on the screen, or when none was "
                                 "offered since the program started."),
               QV_F(wrong_codes, "The addresses that sent the latest code wrong codes, whether it is still on the "
                                 "screen or has ended, in the order of their first wrong code."));

QV_RECORD_OPTS(qv::serve::Someone, "quorvantel_serve::presence",
               "One client reading a machine right now.",
               qv::desc::opts().no_rename(),
               QV_F(name, "The device's name; null only for the person at the host, of whom a reading window is "
                          "told."),
               QV_F(open, "What it has open on this machine, by the names a person here gives those "
                          "connections."));
