// Every sentence the runtime says: its faults and its waits. Public, since
// the headers that raise a fault name them.
// Each sentence is a char array, as its literal was, so that it stands
// where the literal stood: passed as it is, or joined with + to what the
// code adds.
#pragma once

namespace qv::rt::msg {

inline constexpr char kChannelNeedsRoomLeast[] = "a channel needs room for at least one item";
inline constexpr char kAbsentValueTakenPresent[] = "an absent value was taken as present";
inline constexpr char kLockTakenAgainThread[] = "a lock was taken again by the thread holding it";
inline constexpr char kContainerAskedGrowPast[] = "a container was asked to grow past its capacity";
inline constexpr char kEmptyOptionalUnwrapped[] = "an empty optional was unwrapped";
inline constexpr char kNullHandleUsed[] = "a null handle was used";
inline constexpr char kFaultWithoutException[] = "a fault without an exception";
inline constexpr char kFaultNotStandardException[] = "a fault that is not a standard exception";
inline constexpr char kRuntimeStoppedOwnWorker[] = "the runtime was stopped from its own worker";

}  // namespace qv::rt::msg
