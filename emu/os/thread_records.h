// The records threads keep of their own (their kept blocks, their accesses), listed so that a
// reader can look at every thread's. The list is singly linked through each record's `next`
// and changed under its owner's lock; a record joins when its thread first uses it and leaves
// when the thread ends.
#pragma once

namespace emu {

template <typename Record>
void JoinList(Record** head, Record* r) {
  r->next = *head;
  *head = r;
}

template <typename Record>
void LeaveList(Record** head, Record* r) {
  for (Record** at = head; *at != nullptr; at = &(*at)->next) {
    if (*at == r) {
      *at = r->next;
      return;
    }
  }
}

}  // namespace emu
