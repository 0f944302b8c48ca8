// Every sentence the shell says to a person: its refusals, the failures
// of its folders, files and sockets, and the answers of the window host.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace qv::shell::msg {

inline constexpr std::string_view kFileDoesNotDecompress = "an embedded file does not decompress";
inline constexpr std::string_view kNoIndexPage = "the embedded pages hold no index page";
inline constexpr std::string_view kNoAnswerQueued = "the scripted dialog has no answer queued";
inline constexpr std::string_view kCannotCreateFolder = "cannot create a folder: ";
inline constexpr std::string_view kFolderNotFolder = "the folder is not a folder";
inline constexpr std::string_view kFolderBelongsAnotherUser = "the folder belongs to another user";
inline constexpr std::string_view kCannotMakeFolderPrivate = "cannot make the folder private: ";
inline constexpr std::string_view kCannotWriteFile = "cannot write a file: ";
inline constexpr std::string_view kCannotReadFile = "cannot read the file";
inline constexpr std::string_view kNoRunningCopy =
    "no running Quorvantel was found (no bridge.json in the state folder)";
inline constexpr std::string_view kBridgeFileReadable =
    "bridge.json in the state folder is readable by others; it is not used";
inline constexpr std::string_view kBridgeFileNotJson = "bridge.json does not read as JSON";
inline constexpr std::string_view kBridgeFileLacksPort = "bridge.json lacks the port or credential";
inline constexpr std::string_view kNoWindowHostRunning = "no window host is running";
inline constexpr std::string_view kWindowHasNotPaired = "this window has not paired with that machine";
inline constexpr std::string_view kMachineNotMinted = "that machine's name is not one this application minted";
inline constexpr std::string_view kWindowNotOpened = "the window could not be opened: ";
inline constexpr std::string_view kNoFileDialogAvailable = "no file dialog is available";
inline constexpr std::string_view kNoScriptedDialogs = "the scripted dialogs are not in use";
inline constexpr std::string_view kWindowClosed = "the window closed";
inline constexpr std::string_view kSocketPathTooLong = "the single-instance socket's path is too long";
inline constexpr std::string_view kCannotOpenLock = "cannot open the single-instance lock: ";
inline constexpr std::string_view kCannotOpenInstanceSocket = "cannot open the single-instance socket: ";
inline constexpr std::string_view kCannotOpenSocket = "cannot open a socket";
inline constexpr std::string_view kSocketOfAnotherUser = "the single-instance socket belongs to another user";
inline constexpr std::string_view kRunningCopyUnreached = "the running copy could not be reached: ";
inline constexpr std::string_view kCannotReach1270 = "cannot reach 127.0.0.1:";
inline constexpr std::string_view kNoHTTPReply = "no HTTP reply";
inline constexpr std::string_view kMalformedHTTPReply = "a malformed HTTP reply";
inline constexpr std::string_view kBridgeClosedConnection = "the bridge closed the connection";
inline constexpr std::string_view kSocketClosed = "the socket closed";
inline constexpr std::string_view kSocketClosedCode = "the socket closed with code ";

// The command line's usage and the starting failures, printed to the terminal.
inline constexpr const char* kUsage =
    "usage: quorvantel [--browser | --headless]\n"
    "  (default)    open the program's windows as native windows\n"
    "  --browser    open them in the default browser\n"
    "  --headless   open no window; print the main window's address\n"
    "A start while Quorvantel runs shows its main window; a headless one prints\n"
    "a fresh address of it.\n";
inline constexpr const char* kUnknownArgument = "quorvantel: unknown argument %s\n%s";
inline constexpr const char* kFailedToStart = "quorvantel failed to start: %s\n";
inline constexpr const char* kNoDisplay =
    "quorvantel: no display was found; running headless (open the address below in a browser)\n";
inline constexpr const char* kNoNativeWindows = "quorvantel: native windows are unavailable (%s); running headless\n";
inline constexpr std::string_view kAddressNotWritten =
    "the bridge's address could not be written to the state folder: ";

// The bridge's answers: to a connection it must shed, to a refused or unknown
// address, and to a call it cannot read.
inline constexpr std::string_view kTooManyOpening = "too many connections are opening at once; retry";
inline constexpr std::string_view kHttpRefused = "refused";
inline constexpr std::string_view kHttpNotFound = "not found";
inline constexpr std::string_view kCannotListen = "the bridge could not listen on 127.0.0.1: ";
inline constexpr std::string_view kCallIdNotWhole = "a call's id is a whole number within 64 signed bits";
inline constexpr std::string_view kCallNamesCommand = "a call names its command in the text field cmd";
inline constexpr std::string_view kBackgroundTaskPanicked = "a background task panicked";
// A size against a bound, both in MiB: the size rounded up to a tenth, so
// that one byte over never reads as the bound itself, and the bound rounded
// down, with a tenth only where it has one.
inline std::pair<std::string, std::string> mib_over(std::uint64_t size, std::uint64_t bound) {
  constexpr std::uint64_t kMiB = 1u << 20;
  const std::uint64_t size_tenths = size / kMiB * 10 + ((size % kMiB) * 10 + kMiB - 1) / kMiB;
  const std::uint64_t bound_tenths = bound / kMiB * 10 + (bound % kMiB) * 10 / kMiB;
  auto mib = [](std::uint64_t tenths, bool whole_plain) {
    std::string s = std::to_string(tenths / 10);
    if (!whole_plain || tenths % 10 != 0) s += "." + std::to_string(tenths % 10);
    return s;
  };
  return {mib(size_tenths, false), mib(bound_tenths, true)};
}
// A call larger than the socket takes, named in MiB. The pages say the same
// of a call they do not send (ui/src/shell/bridge.ts), and translate it by
// its shape.
inline std::string request_too_large(std::uint64_t size, std::uint64_t limit) {
  auto [s, l] = mib_over(size, limit);
  return "this request is " + s + " MiB, larger than the " + l +
         " MiB the program reads in one request, so none of it was carried out";
}
// A call's answer larger than its window's socket had room for: the call is
// told so in place of the answer, and the socket goes on.
inline std::string answer_too_large(std::uint64_t size, std::uint64_t room) {
  auto [s, r] = mib_over(size, room);
  return "the answer to this request is " + s + " MiB, more than the " + r +
         " MiB the window's connection to the program could take, so it was not sent";
}
// What the log says of it: sizes only, never what the answer held.
inline std::string answer_too_large_logged(std::uint64_t size, std::uint64_t room) {
  auto [s, r] = mib_over(size, room);
  return "a call's answer of " + s + " MiB was more than the " + r +
         " MiB its window's socket had room for; the call was told so, and the socket goes on";
}
// A message of a request's channel larger than its window's socket could
// take: the request is told so, and the channel and the socket go on.
inline std::string message_too_large(std::uint64_t size, std::uint64_t room) {
  auto [s, r] = mib_over(size, room);
  return "a message of " + s + " MiB was more than the " + r +
         " MiB the window's connection to the program could take, so it was not sent";
}
inline std::string message_too_large_logged(std::uint64_t size, std::uint64_t room) {
  auto [s, r] = mib_over(size, room);
  return "a channel's message of " + s + " MiB was more than the " + r +
         " MiB its window's socket had room for; its request was told so, and the socket goes on";
}
// The reasons a socket is closed with, for a message nothing in which can be
// answered: the page hands them to the calls it was waiting on.
inline constexpr std::string_view kClosedNotJson = "a message to the program was not JSON, so it could not be answered";
inline constexpr std::string_view kClosedNotACall =
    "a message to the program was not a call with an id, so it could not be answered";
inline constexpr std::string_view kClosedBinary =
    "a message to the program was binary, and the program reads only text calls, so it could not be answered";
inline constexpr std::string_view kNoRegistry = "no registry";

// The argument reader's refusals, worded as the pages expect them.
inline std::string command_not_found(std::string_view cmd) { return "Command " + std::string(cmd) + " not found"; }
inline std::string missing_key(std::string_view cmd, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(cmd) + "`: command " + std::string(cmd) +
         " missing required key " + std::string(key);
}
inline std::string mismatched_arg(std::string_view cmd, std::string_view key, std::string_view what) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(cmd) + "`: " + std::string(what);
}
inline std::string unknown_variant(std::string_view v, std::initializer_list<std::string_view> allowed) {
  std::string s = "unknown variant `" + std::string(v) + "`, expected one of ";
  bool first = true;
  for (auto a : allowed) {
    if (!first) s += ", ";
    first = false;
    s += "`" + std::string(a) + "`";
  }
  return s;
}
// "invalid type: {found}, expected {expected}", found as type_word words it.
inline std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}
inline constexpr std::string_view kExpectedString = "a string";
inline constexpr std::string_view kExpectedSequence = "a sequence";
inline constexpr std::string_view kExpectedSaveFilter = "struct SaveFilter";
inline constexpr std::string_view kMissingFieldName = "missing field `name`";
inline constexpr std::string_view kMissingFieldExtensions = "missing field `extensions`";
inline constexpr std::string_view kFilterShape = "invalid type: expected a string name and a sequence of extensions";
inline constexpr std::string_view kExpectedChannel = "expected a channel";

// The native windows' answers.
inline constexpr std::string_view kWebKitNotOpened = "WebKitGTK could not be opened";
inline constexpr std::string_view kIconNotEmbedded = "the icon is not among the embedded files";
inline constexpr std::string_view kIconDidNotDecode = "the icon did not decode";
inline constexpr std::string_view kWindowNotFound = "window not found";
inline constexpr std::string_view kSnapshotFailed = "snapshot failed";
inline constexpr std::string_view kCannotWritePicture = "cannot write the picture";
inline constexpr std::string_view kSnapshotDidNotFinish = "the snapshot did not finish";
inline constexpr std::string_view kScriptFailed = "the page's script failed or answered nothing JSON can hold";
inline constexpr std::string_view kScriptDidNotFinish = "the page's script did not finish";
inline std::string window_exists(std::string_view label) {
  return "a window with label `" + std::string(label) + "` already exists";
}
inline constexpr std::string_view kAskingWindowNoHandle = "the asking window has no native handle";
inline constexpr std::string_view kNoDisplayForDialog = "there is no display here to show a file dialog on";
inline constexpr std::string_view kUrlNotPath = "URL is not a valid path";
inline constexpr std::string_view kGtkNoDisplay = "GTK could not open a display";
// The file dialog's buttons.
inline constexpr const char* kDialogCancel = "_Cancel";
inline constexpr const char* kDialogSave = "_Save";
inline constexpr const char* kDialogOpen = "_Open";

}  // namespace qv::shell::msg
