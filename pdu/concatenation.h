// Joins the parts of concatenated SMS-DELIVER messages (the 8- and 16-bit reference elements of
// TS 23.040 9.2.3.24.1 and 9.2.3.24.8) into whole messages. Parts may come in any order and twice;
// a part that never comes leaves the others waiting until a time-out, after which they are given
// out as one incomplete message, never joined to parts of another message. At most `maxWaiting`
// messages wait at once: a part that would start one more gives the oldest waiting one out
// incomplete, so a sender of endless first parts cannot grow the memory. Time is the caller's
// (seconds on any steady scale), so tests need no waiting.
//
//   ConcatenationAssembler joiner(/*timeoutSeconds=*/3600);
//   for (AssembledMessage& m : joiner.Add(PartOf(decodedPdu, storageIndex), now)) store(m);
//   for (AssembledMessage& m : joiner.Expire(now)) store(m);  // now and then
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "pdu/sms_decoder.h"

namespace telmira {

// One received SMS-DELIVER as the joiner needs it. `tag` is the caller's handle of the part (its
// storage index, say); every tag that goes in comes out again in exactly one AssembledMessage.
struct ReceivedPart {
  std::string sender;
  std::string timestamp;  // as DecodePdu writes it
  std::string text;
  // The user data octets of a UCS2 part (UTF-16 big-endian), so that a character whose surrogate
  // halves the sender put into two parts is joined whole; empty for other codings.
  std::string ucs2;
  std::optional<SmsConcatenation> concatenation;
  std::int64_t tag = 0;
};

ReceivedPart PartOf(const SmsPdu& deliver, std::int64_t tag);

struct AssembledMessage {
  std::string sender;
  std::string timestamp;  // of the first part present
  std::string text;       // the texts of the parts present, in their order
  bool complete = true;
  // Only parts already given out (a late duplicate): nothing to store, the tags may be dropped.
  bool duplicate = false;
  int total = 1;                   // parts the message announced (1 for a plain SMS)
  std::vector<int> parts;          // the sequence numbers present, ascending
  std::vector<std::int64_t> tags;  // of every part that went into it, duplicates included
  int reference = 0;
  int referenceBits = 0;  // 0 for a plain SMS
};

class ConcatenationAssembler {
 public:
  static constexpr std::size_t kDefaultMaxWaiting = 256;

  explicit ConcatenationAssembler(std::int64_t timeoutSeconds,
                                  std::size_t maxWaiting = kDefaultMaxWaiting)
      : timeout_(timeoutSeconds), maxWaiting_(maxWaiting < 1 ? 1 : maxWaiting) {}

  // The messages this part finishes: itself when it is a plain SMS (or its concatenation element
  // is unusable: part 0, a part beyond the total), the whole message when it was the last part
  // missing, an incomplete one when a different part with the same number and reference shows
  // that the reference was used again, the oldest waiting message when this part would start one
  // more than the limit, or a duplicate.
  std::vector<AssembledMessage> Add(const ReceivedPart& part, std::int64_t now);

  // The messages whose first part came more than the time-out before `now`, incomplete, in the
  // order their first parts came.
  std::vector<AssembledMessage> Expire(std::int64_t now);

  // Forgets that `message` was given out, for a caller that could not keep it: its parts, given
  // again, make the message again instead of counting as duplicates.
  void Retract(const AssembledMessage& message);

  // Everything still waiting, incomplete (at shut-down).
  std::vector<AssembledMessage> Flush();

  std::size_t waiting() const { return groups_.size(); }

 private:
  // sender, reference bits, reference, total
  using Key = std::tuple<std::string, int, int, int>;
  struct Group {
    std::int64_t firstSeen = 0;
    std::uint64_t order = 0;
    std::map<int, ReceivedPart> parts;
    std::vector<std::int64_t> tags;
  };
  struct Finished {
    std::int64_t at = 0;
    std::uint64_t order = 0;
    std::map<int, std::string> texts;
  };

  AssembledMessage Join(const Key& key, Group& group, bool complete) const;
  void Forget(std::int64_t now);

  std::int64_t timeout_;
  std::size_t maxWaiting_;
  std::uint64_t counter_ = 0;
  std::map<Key, Group> groups_;
  // Messages given out within the time-out, to know a late duplicate part; as many as may wait.
  std::map<Key, Finished> finished_;
};

}  // namespace telmira
