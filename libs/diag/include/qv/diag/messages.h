// Every sentence of the diagnostics, telemetry and update code that reaches a
// person or the log, in one place.
#pragma once

#include <string_view>

namespace qv::diag::msg {

// Log targets.
inline constexpr std::string_view kTelemetryTarget = "quorvantel::telemetry";
inline constexpr std::string_view kUpdatesTarget = "quorvantel::updates";
inline constexpr std::string_view kCommandsTarget = "quorvantel_commands::diag";

// Log messages.
inline constexpr std::string_view kNotDelivered = "telemetry was not delivered";
inline constexpr std::string_view kCommandRun = "a command was run";
inline constexpr std::string_view kCommandUnreadable = "a command id of an unreadable shape was not written down";
inline constexpr std::string_view kFault = "a part of the window failed to draw";
inline constexpr std::string_view kFaultUnreadable =
    "a part of the window failed to draw, at a place of an unreadable shape";
inline constexpr std::string_view kQuietCheckFailed = "the quiet check for a newer release failed";
inline constexpr std::string_view kNotInstalled = "the downloaded update could not be installed";
inline constexpr std::string_view kCheckTimeNotWritten = "the time of the update check could not be written down";
inline constexpr std::string_view kInstalled = "the downloaded update was installed";

// Refusals and failures the window shows.
inline constexpr std::string_view kLogFolder = "the log folder could not be opened: ";
// When the desktop's opener could not show it, the folder is named, so that
// the window can say where the log is all the same.
inline constexpr std::string_view kLogFolderAt1 = "the log folder ";
inline constexpr std::string_view kLogFolderAt2 = " could not be opened: ";
inline constexpr std::string_view kCrashFile = "the crash file could not be removed: ";
inline constexpr std::string_view kNoMailProgram = "no mail program opened the report: ";
inline constexpr std::string_view kNoTls = "TLS could not be set up";
inline constexpr std::string_view kNoUpdateAddress = "this build carries no address to check for updates at";
inline constexpr std::string_view kNothingToInstall = "there is no newer release to install: check for one first";

// The updater's own words.
inline constexpr std::string_view kNotSecure =
    "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr std::string_view kNoValidRelease = "Could not fetch a valid release JSON from the remote";
inline constexpr std::string_view kNoUrl = "the `url` field was not set on the updater response";
inline constexpr std::string_view kNoSignature = "the `signature` field was not set on the updater response";
inline constexpr std::string_view kNoPlatformBefore = "the platform `";
inline constexpr std::string_view kNoPlatformAfter = "` was not found in the response `platforms` object";
inline constexpr std::string_view kBadManifest = "the release manifest is not of the expected shape: ";
inline constexpr std::string_view kBadVersion = "the release manifest names a version that is not a semantic version";
inline constexpr std::string_view kManifestTooLarge = "the release manifest is larger than an update site may send";
inline constexpr std::string_view kPackageTooLarge = "the package is larger than an update may be";
inline constexpr std::string_view kDownloadStatus = "Download request failed with status: ";
inline constexpr std::string_view kPackageNotSecure = "The package address must use a secure protocol like `https`.";
inline constexpr std::string_view kSigVerifyFailed = "The signature verification failed";
inline constexpr std::string_view kSigOtherKey = "The signature was created with a different key than the one provided";
inline constexpr std::string_view kSigNotBase64 = "The signature is not valid base64";
inline constexpr std::string_view kSigShape = "The signature is not a minisign signature";
inline constexpr std::string_view kSigAlgorithm = "The signature uses an algorithm that is not supported";
inline constexpr std::string_view kKeyShape = "The public key is not a minisign public key";
inline constexpr std::string_view kGlobalFailed = "The trusted comment's signature verification failed";
inline constexpr std::string_view kSignedForBefore = "The update was signed for version ";
inline constexpr std::string_view kSignedForAfter = ", and the release is ";
// A signature that names no version could be an older release's, replayed
// under a newer version number.
inline constexpr std::string_view kSignedForNoVersion =
    "The update's signature names no version, so it cannot be told from an older release's";
inline constexpr std::string_view kPackageUnpacksTooLarge =
    "the package unpacks to more than a release of this program can hold";
inline constexpr std::string_view kNoLayout =
    "this program does not run from a folder of versions beside a link to the current one, so no update can take "
    "its place";
inline constexpr std::string_view kNoLauncher = "the package holds no launcher at bin/quorvantel";
inline constexpr std::string_view kEntryNotWhole = "the package holds an entry that is not written whole";
inline constexpr std::string_view kNoKey = "this build carries no key to check an update's signature with";

}  // namespace qv::diag::msg
