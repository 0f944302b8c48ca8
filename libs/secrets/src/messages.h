// Every sentence the secret stores say to a person. Private to this library.
// Each sentence is a char array, as its literal was, so that it stands
// where the literal stood: passed as it is, or joined with + to what the
// code adds.
#pragma once

namespace qv::secrets::msg {

inline constexpr char kUnexpectedEndInput[] = "unexpected end of input";
inline constexpr char kInvalidEscape[] = "invalid escape";
inline constexpr char kControlCharacterString[] = "control character in a string";
inline constexpr char kLoneLeadingSurrogateHex[] = "lone leading surrogate in hex escape";
inline constexpr char kLoneTrailingSurrogateHex[] = "lone trailing surrogate in hex escape";
inline constexpr char kInvalidTypeExpectedUnsigned[] = "invalid type: expected an unsigned 32-bit integer";
inline constexpr char kInvalidValueExpectedUnsigned[] = "invalid value: expected an unsigned 32-bit integer";
inline constexpr char kInvalidNumber[] = "invalid number";
inline constexpr char kExpectedValue[] = "expected value";
inline constexpr char kRecursionLimitExceeded[] = "recursion limit exceeded";
inline constexpr char kExpectedCommaOrBrace[] = "expected `,` or `}`";
inline constexpr char kExpectedCommaOrBracket[] = "expected `,` or `]`";
inline constexpr char kTrailingCharacters[] = "trailing characters";
inline constexpr char kInvalidTypeExpectedObject[] = "invalid type: expected an object";
inline constexpr char kDuplicateField[] = "duplicate field `";
inline constexpr char kMissingField[] = "missing field `";
inline constexpr char kSecretFileMutexPoisoned[] = "secret file mutex poisoned";
inline constexpr char kNoRandomness[] = "no randomness: ";
inline constexpr char kSealingSecretFileFailed[] = "sealing the secret file failed";
inline constexpr char kTemporarySecretFile[] = "temporary secret file: ";
inline constexpr char kReplacingSecretFile[] = "replacing the secret file: ";
inline constexpr char kArgon2Parameters[] = "argon2 parameters: ";
inline constexpr char kMemoryCostTooSmall[] = "memory cost is too small";
inline constexpr char kNotEnoughThreads[] = "not enough threads";
inline constexpr char kTooManyThreads[] = "too many threads";
inline constexpr char kTimeCostTooSmall[] = "time cost is too small";
inline constexpr char kMemoryCostTooLarge[] = "memory cost is too large";
inline constexpr char kTimeCostTooLarge[] = "time cost is too large";
inline constexpr char kArgon2MemorySecretFile[] = "argon2: the memory the secret file asks for could not be had";
inline constexpr char kSecretFileUnreadable[] = "secret file is unreadable: ";
inline constexpr char kSecretFileVersion[] = "secret file version ";
inline constexpr char kWrittenNewerBuild[] = " was written by a newer build";
inline constexpr char kSecretFileSalt[] = "secret file salt: ";
inline constexpr char kSecretFileSaltHas[] = "secret file salt has the wrong length";
inline constexpr char kSecretFileNonce[] = "secret file nonce: ";
inline constexpr char kSecretFileNonceHas[] = "secret file nonce has the wrong length";
inline constexpr char kSecretFileBody[] = "secret file body: ";
inline constexpr char kSecretFileContents[] = "secret file contents: ";
inline constexpr char kSecretsLocked[] = "secrets are locked: ";
inline constexpr char kWrongMasterPassword[] = "wrong master password, or the secret file is damaged";
inline constexpr char kPlatformStoreUnavailable[] = "the platform secret store is unavailable: ";
inline constexpr char kThereNoSessionBus[] = "there is no session bus";
inline constexpr char kSessionBusCannotReached[] = "the session bus cannot be reached: ";
inline constexpr char kSessionBusDidNot[] = "the session bus did not answer: ";
inline constexpr char kNoSecretServiceRuns[] = "no Secret Service runs on the session bus";
inline constexpr char kSecretServiceDidNot[] = "the Secret Service did not answer: ";
inline constexpr char kSecretServiceHasNo[] = "the Secret Service has no default keyring";
inline constexpr char kDefaultKeyringLocked[] = "the default keyring is locked";

}  // namespace qv::secrets::msg
