// Every sentence the commands say to a person, in one place: the refusals
// and failures of each command, the broker console's and the paired
// machines'. Public because the tests compare what the commands answer
// with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::commands {

// The sentence a connection string with a password in it is refused with:
// such a string would be stored in the clear in the local store.
inline constexpr std::string_view kPasswordInConnectionString =
    "the connection string holds a password; take it out of the connection string and type it in the password "
    "field, which keeps it in the secret vault";
inline constexpr std::string_view kCopyCannotRead = "this connection cannot read a relation's rows";
inline constexpr std::string_view kCopyCannotWrite = "this connection has no table to put rows in";
inline constexpr std::string_view kDumpNamesNoColumns = "a relation of this dump names no columns at all";
inline constexpr std::string_view kExportChangesData =
    "an export runs the statement again, and this one changes data, so it was not sent";
inline constexpr std::string_view kNoTableOfResult = "this driver cannot say which table a result came from";
inline constexpr std::string_view kNotChosen =
    "this application reads and writes only files chosen in its own dialog, and that one was not";
inline constexpr std::string_view kNotARegularFile = "that path is not a regular file, so it was not read";
inline constexpr std::string_view kCannotLoadFile = "this file cannot be loaded into that table: ";
inline constexpr std::string_view kCannotLoad = "this driver cannot put rows into a table";
inline constexpr std::string_view kBadPageKey = "a page key is 1 to 64 letters, digits and dashes, and this one is not";
inline constexpr std::string_view kConsoleHeldElsewhere = "another page holds this console";
inline constexpr std::string_view kLongDigest = "a file's digest is at most 128 characters, and this one is longer";
inline constexpr char kCopyNotKept[] = "the console's recovery copy could not be kept: ";
inline constexpr std::string_view kTransactionOpen =
    "a transaction is open on this connection: commit or roll it back before writing these rows";

}  // namespace qv::commands

namespace qv::commands::msg {

inline constexpr std::string_view kResultChannelPrefix = "result channel: ";
inline constexpr std::string_view kBackgroundTaskWasCancelled = "a background task was cancelled";
inline constexpr std::string_view kTheseTwoRelationsDiffer = "these two relations differ in ";
inline constexpr std::string_view kExportNeedsAbsolutePath =
    "an export needs an absolute path, and this one is relative";
inline constexpr std::string_view kExportNeedsFileName =
    "an export needs a file name, and that path ends in a separator";
inline constexpr std::string_view kPathDirectory = "that path is a directory";
inline constexpr std::string_view kFolderPathDoesNot = "the folder of that path does not exist";
// A second write to a file while the program still writes it (an export, a
// dump, a diagram, a script): both would share one part file, and the first
// to finish would put the other's half-written bytes in place. Like every
// refusal of a file, it names no path.
inline constexpr std::string_view kFileBeingWritten =
    "that file is being written by this program right now; try again once that write has ended";
inline constexpr std::string_view kFailedWriteWholeBuffer = "failed to write whole buffer";
inline constexpr std::string_view kRow1ShorterThan = "row 1 is shorter than the mapping expects";
inline constexpr std::string_view kFolderHolds = "that folder holds ";
inline constexpr std::string_view kThemeNameMayAt = "a theme's name may be at most ";
inline constexpr std::string_view kThereNoGitMachine = "there is no git on this machine's PATH";
inline constexpr std::string_view kFileNotInsideGit = "that file is not inside a git repository";
inline constexpr std::string_view kGitDoesNotRun =
    "git does not run in this repository until a person lets it, and nobody has";

inline constexpr std::string_view kJumpPasswordNeeded = "the tunnel needs a password for the jump host";
inline constexpr std::string_view kOpenerFound1 =
    "the desktop opener found no program to open it with (it ended with status ";
inline constexpr std::string_view kNoVaultYet =
    "there is no vault yet: type the new master password a second time to make one";
inline constexpr std::string_view kTypingsDiffer =
    "the two typings of the new master password differ, so no vault was made";
inline constexpr std::string_view kNotAFingerprint = "that is not a host key fingerprint";
inline constexpr std::string_view kNotInStore = "this connection is not in the local database";
inline constexpr std::string_view kTooLarge = "that file is far larger than a settings file, so it was not read";
inline constexpr std::string_view kNotRead = "that file could not be read: ";
inline constexpr std::string_view kUsageMissing = "the usage queue is not managed";
inline constexpr std::string_view kFileNotOpened = "settings.json could not be opened: ";
inline constexpr std::string_view kFolderNotOpened = "the settings folder could not be opened: ";
inline constexpr std::string_view kDocumentNotRead = "the settings could not be read: ";
inline constexpr std::string_view kStatementRunning = "a statement is running on this session";
inline constexpr std::string_view kEmptyMessage = "a commit needs a message, and this one is empty";
inline constexpr std::string_view kNotCommitted = "git did not commit the file: ";

// The argument reader's refusals of a record or an array of the wrong shape.
inline std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}
inline constexpr std::string_view kTupleOfTwo = "a tuple of size 2";
inline constexpr std::string_view kFewerElements = "fewer elements in array";
inline constexpr std::string_view kMapOfOneKey = "map with a single key";
inline std::string invalid_length_of_struct(std::size_t n, std::string_view what, std::size_t expected) {
  return "invalid length " + std::to_string(n) + ", expected struct " + std::string(what) + " with " +
         std::to_string(expected) + (expected == 1 ? " element" : " elements");
}
inline std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
inline std::string invalid_type_for(std::string_view key) {
  return "invalid type for `" + std::string(key) + "`, expected a string";
}
// A load whose row has fewer cells than its mapping names.
inline std::string row_shorter_than_mapping(std::size_t row) {
  return "row " + std::to_string(row) + " is shorter than the mapping expects";
}
// A load whose file no longer reads as it did when it was checked.
inline std::string file_grew_since_checked(std::uint64_t checked) {
  return "the file changed while it was loaded: it has more rows than the " + std::to_string(checked) +
         " it had when it was checked, so nothing of it was loaded";
}
inline constexpr std::string_view kFileHeaderChangedSinceChecked =
    "the file changed while it was loaded: its first line is no longer the one it was checked with, so nothing of "
    "it was loaded";
inline std::string file_shrank_since_checked(std::uint64_t read, std::uint64_t checked) {
  return "the file changed while it was loaded: it ended after " + std::to_string(read) + " of the " +
         std::to_string(checked) + " rows it had when it was checked, so nothing of it was loaded";
}

// A generator's spec that does not fit its table or asks for too much.
inline std::string rule_count_differs(std::size_t columns, std::size_t rules) {
  return "this table has " + std::to_string(columns) + " columns and the spec carries " + std::to_string(rules) +
         " rules";
}
inline std::string too_many_rows(std::uint64_t asked, std::uint64_t most) {
  return std::to_string(asked) + " rows were asked for and one press writes " + std::to_string(most);
}

}  // namespace qv::commands::msg

// ---- the broker commands ------------------------------------------------------------

namespace qv::commands::broker_text {

// The console line.
inline constexpr std::string_view kNoWords = "a broker command is a verb and what it reads";
inline constexpr std::string_view kUnknownVerb = "this console reads with tail and takes with get";
inline constexpr std::string_view kTwoSources = "a source is one word, and this line has two";
inline constexpr std::string_view kUnknownOption =
    "tail takes --partition and --from, and get takes --peek and --count";
inline constexpr std::string_view kNeedsValue = "that option needs a value after it";
inline constexpr std::string_view kBadPartition = "a partition is a number, counted from zero";
inline constexpr std::string_view kBadFrom = "--from takes live, earliest, last:<n> or offset:<n>";
inline constexpr std::string_view kBadCount = "a count is a whole number from 1 to 100";
inline constexpr std::string_view kGivenTwice = "that option is given twice and means two different things";
inline constexpr std::string_view kNoSource = "name the topic, queue or subject to read";
inline constexpr std::string_view kCountNeedsPeek =
    "--count browses and needs --peek; without it a get takes one message and only one";

// Opening a stored broker.
inline std::string no_broker_with_id(std::string_view id) { return "no broker with id " + std::string(id); }
inline std::string needs_missing_client(std::string_view id) {
  return "broker " + std::string(id) + " needs a client this build does not have";
}
inline constexpr std::string_view kNoJumpHost = "no broker client in this build can be sent through a jump host";

// Feeds.
inline constexpr std::string_view kEndedByItself = "this feed ended without anybody asking it to";
inline constexpr std::string_view kFeedChannelPrefix = "feed channel: ";
inline constexpr std::string_view kWindowChannelClosed = "the window's channel is closed";

}  // namespace qv::commands::broker_text

// ---- the paired-machine commands and the answering of devices ----------------------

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
inline constexpr std::string_view kWhoUnreadable =
    " answered who is there with something this application could not read: ";
inline constexpr std::string_view kDidNotDecode = "the answer could not be decoded";
inline constexpr std::string_view kTooLong = "the answer was longer than this device reads";
inline constexpr std::string_view kTooManyValues = "the answer held more values than this device reads";
// A question larger than the other machine reads in one request, which it
// would refuse unread: its size in KiB rounded up, so that one byte over
// never reads as the limit itself. The door page says the same of a question
// it does not send (ui/src/core/ipc), and the pages translate it by its shape.
inline std::string request_too_large_for_machine(std::uint64_t size, std::uint64_t limit) {
  return "this request is " + std::to_string((size + 1023) / 1024) + " KiB, larger than the " +
         std::to_string(limit / 1024) + " KiB the other machine reads in one request, so none of it was sent";
}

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
