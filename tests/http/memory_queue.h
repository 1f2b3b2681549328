// A queue of the tests' own behind the HTTP API: messages in memory, modems and inbox set by the
// test, and a switch that makes every call fail as a store gone away does.
#pragma once

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "http/api.h"
#include "http/queue_access.h"

namespace telmira::testing {

// One mutex guards all the data, as the server may call in while the test changes things. The
// calls that read or change messages, modems or inbox for the API run Check() under the lock
// before touching anything, so a failing call leaves no trace. The test's own setters and All()
// skip it, and so still work while the queue is set unavailable.
class MemoryQueue final : public http::QueueAccess {
 public:
  // A fixed list that touches no member, so it needs no lock.
  std::vector<std::string> States() const override {
    return {"queued", "claimed", "sent", "failed", "cancelled"};
  }

  // Ids count up from 1 and come back in the order of the messages.
  std::vector<std::int64_t> Submit(const std::vector<http::OutgoingMessage>& messages) override {
    std::lock_guard lock(mutex_);
    Check();
    std::vector<std::int64_t> ids;
    for (const http::OutgoingMessage& m : messages) {
      http::MessageRecord record;
      record.id = nextId_++;
      record.to = m.to;
      record.text = m.text;
      record.state = "queued";
      record.flash = m.flash;
      record.report = m.report;
      record.group = m.group;
      record.priority = m.priority;
      record.notBefore = m.notBefore;
      record.created = record.updated = now_;
      messages_[record.id] = record;
      ids.push_back(record.id);
    }
    return ids;
  }

  std::optional<http::MessageRecord> Find(std::int64_t id) override {
    std::lock_guard lock(mutex_);
    Check();
    const auto it = messages_.find(id);
    if (it == messages_.end()) return std::nullopt;
    // A copy, so the caller holds nothing that a later change could alter once the lock is gone.
    return it->second;
  }

  std::vector<http::MessageRecord> List(const std::string& state, std::int64_t since,
                                        std::size_t limit) override {
    std::lock_guard lock(mutex_);
    Check();
    std::vector<http::MessageRecord> out;
    // The map is ordered by id, so walking it backwards gives the newest first. The limit counts
    // matches, not rows looked at: with ids 1 to 3 all matching and a limit of 2, the result is 3,
    // 2. An empty state matches any, and since is inclusive.
    for (auto it = messages_.rbegin(); it != messages_.rend() && out.size() < limit; ++it) {
      if ((state.empty() || it->second.state == state) && it->second.updated >= since) {
        out.push_back(it->second);
      }
    }
    return out;
  }

  // Sets state to what the message is in afterwards, whether cancelled or refused; for an unknown
  // id it is left as it was.
  CancelOutcome Cancel(std::int64_t id, std::string& state) override {
    std::lock_guard lock(mutex_);
    Check();
    const auto it = messages_.find(id);
    if (it == messages_.end()) return CancelOutcome::kNotFound;
    if (it->second.state != "queued") {
      state = it->second.state;
      return CancelOutcome::kNotQueued;
    }
    it->second.state = state = "cancelled";
    return CancelOutcome::kCancelled;
  }

  std::vector<http::InboxRecord> Inbox(std::int64_t since, std::size_t limit) override {
    std::lock_guard lock(mutex_);
    Check();
    std::vector<http::InboxRecord> out;
    // Last added comes first, whatever its received time; that time only decides whether a record
    // is included.
    for (auto it = inbox_.rbegin(); it != inbox_.rend() && out.size() < limit; ++it) {
      if (it->received >= since) out.push_back(*it);
    }
    return out;
  }

  std::vector<http::ModemRecord> Modems() override {
    std::lock_guard lock(mutex_);
    Check();
    return modems_;
  }

  std::map<std::string, std::int64_t> CountByState() override {
    std::lock_guard lock(mutex_);
    Check();
    std::map<std::string, std::int64_t> counts;
    // A state that no message is in is absent from the result, not zero.
    for (const auto& [id, m] : messages_) ++counts[m.state];
    return counts;
  }

  // Answers even while unavailable. This clock is separate from ApiServer::nowMs, and only
  // SetNow() moves it.
  std::int64_t Now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  // What a modem does to a message: takes it, sends it, fails it.
  void SetState(std::int64_t id, const std::string& state, const std::string& modem = "gsm1") {
    std::lock_guard lock(mutex_);
    // An unknown id throws std::out_of_range. Any state may follow any other here.
    http::MessageRecord& m = messages_.at(id);
    m.state = state;
    m.modem = modem;
    m.updated = now_;
  }
  void SetModems(std::vector<http::ModemRecord> modems) {
    std::lock_guard lock(mutex_);
    modems_ = std::move(modems);
  }
  void AddInbox(http::InboxRecord record) {
    std::lock_guard lock(mutex_);
    // Replaces whatever id the caller set. Records are never removed, so size + 1 stays unique.
    record.id = static_cast<std::int64_t>(inbox_.size()) + 1;
    inbox_.push_back(std::move(record));
  }
  void SetNow(std::int64_t now) {
    std::lock_guard lock(mutex_);
    now_ = now;
  }
  void SetUnavailable(bool unavailable) {
    std::lock_guard lock(mutex_);
    unavailable_ = unavailable;
  }
  std::vector<http::MessageRecord> All() {
    std::lock_guard lock(mutex_);
    std::vector<http::MessageRecord> out;
    // Lowest id first, the reverse of List().
    for (const auto& [id, m] : messages_) out.push_back(m);
    return out;
  }

 private:
  // The caller must already hold mutex_, which can't be locked twice by one thread.
  void Check() const {
    if (unavailable_) throw http::QueueUnavailable("database is locked");
  }

  std::mutex mutex_;
  std::map<std::int64_t, http::MessageRecord> messages_;
  std::vector<http::ModemRecord> modems_;
  std::vector<http::InboxRecord> inbox_;
  std::int64_t nextId_ = 1;
  std::int64_t now_ = 1'798'000'000;  // 2026-12-23
  bool unavailable_ = false;
};

// A token table held in memory, as the service holds the file's.
class MemoryTokens final : public http::TokenSource {
 public:
  // Makes a token and gives its text.
  std::string Add(const std::string& name, unsigned rights) {
    std::lock_guard lock(mutex_);
    // Changes go into a copy that then replaces the table, so a reader holding the old one from
    // Tokens() never sees it change.
    auto table = std::make_shared<http::TokenTable>(*table_);
    std::string error;
    std::string token = table->Add(name, rights, 1'798'000'000, error);
    table_ = table;
    return token;
  }
  void Revoke(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto table = std::make_shared<http::TokenTable>(*table_);
    table->Revoke(name);
    table_ = table;
  }
  std::shared_ptr<const http::TokenTable> Tokens() override {
    std::lock_guard lock(mutex_);
    return table_;
  }

 private:
  std::mutex mutex_;
  // Starts as an empty table, not null, because Add() and Revoke() copy from it.
  std::shared_ptr<const http::TokenTable> table_ = std::make_shared<http::TokenTable>();
};

}  // namespace telmira::testing
