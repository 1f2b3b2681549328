// Joining concatenated SMS parts.
#include "pdu/concatenation.h"

#include <algorithm>

#include "pdu/gsm_alphabet.h"
#include "pdu/hex_text.h"

namespace telmira {

ReceivedPart PartOf(const SmsPdu& deliver, std::int64_t tag) {
  ReceivedPart p;
  p.sender = deliver.address.number;
  p.timestamp = deliver.timestamp;
  p.text = deliver.textIsHex ? deliver.userDataHex : deliver.text;
  if (deliver.dcs.alphabet == SmsAlphabet::Ucs2 && !deliver.dcs.compressed && !deliver.textIsHex) {
    const std::string& h = deliver.userDataHex;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
      p.ucs2.push_back(static_cast<char>(hex::AnyDigit(h[i]) << 4 | hex::AnyDigit(h[i + 1])));
    }
  }
  p.concatenation = deliver.concatenation;
  p.tag = tag;
  return p;
}

AssembledMessage ConcatenationAssembler::Join(const Key& key, Group& group, bool complete) const {
  AssembledMessage m;
  m.sender = std::get<0>(key);
  m.referenceBits = std::get<1>(key);
  m.reference = std::get<2>(key);
  m.total = std::get<3>(key);
  m.complete = complete;
  m.tags = group.tags;
  // Consecutive UCS2 parts are decoded together: a surrogate pair cut between two of them is one
  // character. Across a missing part each half stays a replacement character.
  std::string run;
  int last = -1;
  for (auto& [sequence, part] : group.parts) {
    if (m.parts.empty()) m.timestamp = part.timestamp;
    m.parts.push_back(sequence);
    if (!run.empty() && (part.ucs2.empty() || sequence != last + 1)) {
      m.text += Utf16BeToUtf8(run);
      run.clear();
    }
    if (part.ucs2.empty()) {
      m.text += part.text;
    } else {
      run += part.ucs2;
    }
    last = sequence;
  }
  if (!run.empty()) m.text += Utf16BeToUtf8(run);
  return m;
}

void ConcatenationAssembler::Forget(std::int64_t now) {
  for (auto it = finished_.begin(); it != finished_.end();) {
    it = now - it->second.at > timeout_ ? finished_.erase(it) : std::next(it);
  }
}

std::vector<AssembledMessage> ConcatenationAssembler::Add(const ReceivedPart& part,
                                                          std::int64_t now) {
  Forget(now);
  std::vector<AssembledMessage> out;
  const std::optional<SmsConcatenation>& c = part.concatenation;
  // TS 23.040 9.2.3.24.1: an element with part 0 or a part beyond the total is ignored, and so is
  // one that announces a single part.
  if (!c || c->total <= 1 || c->sequence < 1 || c->sequence > c->total) {
    AssembledMessage m;
    m.sender = part.sender;
    m.timestamp = part.timestamp;
    m.text = part.text;
    m.parts = {1};
    m.tags = {part.tag};
    out.push_back(std::move(m));
    return out;
  }
  const Key key{part.sender, c->referenceBits, c->reference, c->total};

  auto done = finished_.find(key);
  if (done != finished_.end() && groups_.count(key) == 0) {
    auto text = done->second.texts.find(c->sequence);
    if (text != done->second.texts.end() && text->second == part.text) {
      AssembledMessage m;
      m.sender = part.sender;
      m.timestamp = part.timestamp;
      m.duplicate = true;
      m.complete = false;
      m.total = c->total;
      m.parts = {c->sequence};
      m.tags = {part.tag};
      m.reference = c->reference;
      m.referenceBits = c->referenceBits;
      out.push_back(std::move(m));
      return out;
    }
  }

  auto it = groups_.find(key);
  if (it != groups_.end()) {
    auto same = it->second.parts.find(c->sequence);
    if (same != it->second.parts.end()) {
      if (same->second.text == part.text) {
        // The same part once more: it goes with the message, only its tag counts.
        it->second.tags.push_back(part.tag);
        return out;
      }
      // Another text under a number already present: the reference was used again by a new
      // message. What was waiting is given out as it is; the new part starts afresh.
      out.push_back(Join(key, it->second, false));
      groups_.erase(it);
      it = groups_.end();
    }
  }
  if (it == groups_.end()) {
    if (groups_.size() >= maxWaiting_) {
      auto oldest = std::min_element(
          groups_.begin(), groups_.end(),
          [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
      out.push_back(Join(oldest->first, oldest->second, false));
      groups_.erase(oldest);
    }
    Group g;
    g.firstSeen = now;
    g.order = counter_++;
    it = groups_.emplace(key, std::move(g)).first;
  }
  it->second.parts.emplace(c->sequence, part);
  it->second.tags.push_back(part.tag);
  if (static_cast<int>(it->second.parts.size()) == c->total) {
    if (finished_.size() >= maxWaiting_ && finished_.count(key) == 0) {
      finished_.erase(std::min_element(
          finished_.begin(), finished_.end(),
          [](const auto& a, const auto& b) { return a.second.order < b.second.order; }));
    }
    Finished f;
    f.at = now;
    f.order = counter_++;
    for (auto& [sequence, p] : it->second.parts) f.texts[sequence] = p.text;
    finished_[key] = std::move(f);
    out.push_back(Join(key, it->second, true));
    groups_.erase(it);
  }
  return out;
}

std::vector<AssembledMessage> ConcatenationAssembler::Expire(std::int64_t now) {
  Forget(now);
  std::vector<std::pair<std::uint64_t, AssembledMessage>> due;
  for (auto it = groups_.begin(); it != groups_.end();) {
    if (now - it->second.firstSeen > timeout_) {
      due.emplace_back(it->second.order, Join(it->first, it->second, false));
      it = groups_.erase(it);
    } else {
      ++it;
    }
  }
  std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<AssembledMessage> out;
  for (auto& d : due) out.push_back(std::move(d.second));
  return out;
}

void ConcatenationAssembler::Retract(const AssembledMessage& message) {
  finished_.erase(Key{message.sender, message.referenceBits, message.reference, message.total});
}

std::vector<AssembledMessage> ConcatenationAssembler::Flush() {
  std::vector<AssembledMessage> out;
  std::vector<std::pair<std::uint64_t, AssembledMessage>> all;
  for (auto& [key, group] : groups_) all.emplace_back(group.order, Join(key, group, false));
  groups_.clear();
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& a : all) out.push_back(std::move(a.second));
  return out;
}

}  // namespace telmira
