// Every sentence the shell says to a person: its refusals, the failures
// of its folders, files and sockets, and the answers of the window host.
#pragma once

#include <string_view>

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
inline constexpr std::string_view kMachineNotMinted =
    "that machine's name is not one this application minted";
inline constexpr std::string_view kWindowNotOpened = "the window could not be opened: ";
inline constexpr std::string_view kNoFileDialogAvailable = "no file dialog is available";
inline constexpr std::string_view kNoScriptedDialogs = "the scripted dialogs are not in use";
inline constexpr std::string_view kWindowClosed = "the window closed";
inline constexpr std::string_view kSocketPathTooLong = "the single-instance socket's path is too long";
inline constexpr std::string_view kCannotOpenLock = "cannot open the single-instance lock: ";
inline constexpr std::string_view kCannotOpenInstanceSocket =
    "cannot open the single-instance socket: ";
inline constexpr std::string_view kCannotOpenSocket = "cannot open a socket";
inline constexpr std::string_view kSocketOfAnotherUser =
    "the single-instance socket belongs to another user";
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
    "  --headless   open no window; print the main window's address\n";
inline constexpr const char* kUnknownArgument = "quorvantel: unknown argument %s\n%s";
inline constexpr const char* kFailedToStart = "quorvantel failed to start: %s\n";
inline constexpr const char* kNoDisplay =
    "quorvantel: no display was found; running headless (open the address below in a browser)\n";
inline constexpr const char* kNoNativeWindows = "quorvantel: native windows are unavailable (%s); running headless\n";
inline constexpr std::string_view kAddressNotWritten = "the bridge's address could not be written to the state folder: ";

}  // namespace qv::shell::msg
