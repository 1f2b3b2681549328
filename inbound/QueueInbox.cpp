// The queue as the inbox of a modem.
#include "inbound/QueueInbox.h"

namespace telmira::inbound {

void QueueInbox::StoreMessage(const ReceivedSms& m) {
  queue::InboxMessage row;
  row.sender = m.sender;
  row.text = m.text;
  row.modem = m.modem;
  row.smsc = m.smsc;
  row.sentTime = m.sentTimeMs;
  row.parts = m.parts;
  row.complete = m.complete;
  row.key = m.key;
  const std::int64_t id = queue_.StoreInbox(row);
  if (hook_ != nullptr) hook_->Received(m, id);
}

bool QueueInbox::StoreReport(const ReceivedReport& r) {
  queue::DeliveryReport report;
  report.modem = r.modem;
  report.reference = r.reference;
  report.status = r.status;
  report.state = r.state;
  report.meaning = r.meaning;
  report.discharged = r.dischargedMs;
  const std::optional<std::int64_t> id = queue_.RecordReport(report);
  if (hook_ != nullptr) hook_->Reported(r, id);
  return id.has_value();
}

}  // namespace telmira::inbound
