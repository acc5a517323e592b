// Collections of configuration objects: the owning, ordered member lists and the non-owning selection
// lists, with the merge that keeps members' identity when a collection is read again.
#include <algorithm>
#include <stdexcept>
#include <utility>

#include "config/kdbobjmgr.h"
#include "frame/kdberror.h"
#include "frame/kdbstring.h"

namespace kdb {

// ----- TKDBConfigObjects -----

void TKDBMemberDeleter::operator()(TKDBConfigObject* member) const {
  // Owning lists delete through this deleter; a selection list's deleter carries false, so
  // dropping its pointer releases the member without destroying it.
  if (owns) delete member;
}

// owns_members decides both whether the deleter destroys members and whether Detach and Renumber
// write positions into them; the selection list passes false.
TKDBConfigObjects::TKDBConfigObjects(TKDBConfigTree* tree, TKDBConfigObject* parent, bool owns_members)
    : TKDBConfigObject(tree, parent), owns_members_(owns_members) {}

// Popping one at a time destroys members from last to first, an order the vector's own destructor
// does not promise.
TKDBConfigObjects::~TKDBConfigObjects() {
  // Last to first, as everywhere in the engine.
  while (!members_.empty()) members_.pop_back();
}

// A collection hung directly under the tree has no container for messages; otherwise its parent is
// the owning object, such as the user holding a TKDBUserRoles.
const TKDBConfigObject* TKDBConfigObjects::Container() const {
  const TKDBConfigObject* holder = Parent();
  return holder == Tree() ? nullptr : holder;
}

// Collections that read members from a stream or use CreateAndAdd must override this; the base
// only throws logic_error.
std::unique_ptr<TKDBConfigObject> TKDBConfigObjects::CreateMember() {
  throw std::logic_error("This collection cannot create members");
}

// The default rule compares names with SameText; TKDBUserRoles declares its own rule.
bool TKDBConfigObjects::AreDuplicates(const TKDBConfigObject& a, const TKDBConfigObject& b) const {
  return SameText(a.GetName(), b.GetName());
}

// The member itself is skipped, so this works both for a member already listed (Validate) and for
// one about to be added (InsertAt); the first clash raises.
void TKDBConfigObjects::CheckDuplicates(const TKDBConfigObject& member) const {
  for (const TKDBMemberPtr& present : members_) {
    if (present.get() != &member && AreDuplicates(*present, member)) RaiseAlreadyExists(member.GetName());
  }
}

void TKDBConfigObjects::RaiseAlreadyExists(const std::string& name) const {
  if (const TKDBConfigObject* container = Container()) {
    RaiseError(emExistsIn, {KindName(), name, container->KindName(), container->GetName()});
  }
  RaiseError(emExists, {KindName(), name});
}

// The ID is reported as its decimal text through the name form of the message.
void TKDBConfigObjects::RaiseDoesNotExist(int32_t id) const {
  RaiseDoesNotExist(std::to_string(id));
  throw std::logic_error("unreachable");  // the call above always raises
}

void TKDBConfigObjects::RaiseDoesNotExist(const std::string& name) const {
  if (const TKDBConfigObject* container = Container()) {
    RaiseError(emNotExistsIn, {KindName(), name, container->KindName(), container->GetName()});
  }
  RaiseError(emNotExists, {KindName(), name});
}

void TKDBConfigObjects::RaiseMaximumReached() const {
  if (const TKDBConfigObject* container = Container()) {
    RaiseError(emMaximumIn, {KindName(), container->KindName(), container->GetName(), MaximumCount()});
  }
  RaiseError(emMaximum, {KindName(), MaximumCount()});
}

TKDBConfigObject* TKDBConfigObjects::FindByID(int32_t id, bool raise) const {
  for (const TKDBMemberPtr& member : members_) {
    if (member->ID() == id) return member.get();
  }
  if (raise) RaiseDoesNotExist(id);
  return nullptr;
}

TKDBConfigObject* TKDBConfigObjects::FindByName(std::string_view name, bool raise) const {
  for (const TKDBMemberPtr& member : members_) {
    if (SameText(member->GetName(), name)) return member.get();
  }
  if (raise) RaiseDoesNotExist(std::string(name));
  return nullptr;
}

// Matches the name as last read or reset by ResetAfterLoad, so an object renamed since loading is
// still found under its old name.
TKDBConfigObject* TKDBConfigObjects::FindByLoadedName(std::string_view name, bool raise) const {
  for (const TKDBMemberPtr& member : members_) {
    if (SameText(member->LoadedName(), name)) return member.get();
  }
  if (raise) RaiseDoesNotExist(std::string(name));
  return nullptr;
}

// Compares pointers, not names; -1 means the object is not in this list.
int32_t TKDBConfigObjects::IndexOf(const TKDBConfigObject& member) const {
  for (size_t i = 0; i < members_.size(); ++i) {
    if (members_[i].get() == &member) return static_cast<int32_t>(i);
  }
  return -1;
}

// An already empty list returns before anything is marked modified.
void TKDBConfigObjects::Clear() {
  if (members_.empty()) return;
  while (!members_.empty()) members_.pop_back();
  SetModified();
  MembersChanged();
}

// The collection's system and temporary flags are copied before prepare runs, so prepare sees
// them; Join later forces them on again if the collection has them.
TKDBConfigObject& TKDBConfigObjects::CreateAndAdd(const std::function<void(TKDBConfigObject&)>& prepare) {
  std::unique_ptr<TKDBConfigObject> member = CreateMember();
  member->SetSystemObject(SystemObject());
  member->SetTemporary(Temporary());
  if (prepare) prepare(*member);
  return Add(std::move(member));
}

TKDBConfigObject& TKDBConfigObjects::Add(std::unique_ptr<TKDBConfigObject> member) {
  return InsertAt(Count(), std::move(member));
}

// Capacity, duplicates, parent and flags, ID and validation all come before Attach, so a failure
// leaves the list unchanged and the unique_ptr destroys the member. Join precedes AssignIDIfNone
// because a temporary member takes its local ID from its parent collection.
TKDBConfigObject& TKDBConfigObjects::InsertAt(int32_t index, std::unique_ptr<TKDBConfigObject> member) {
  if (Count() >= MaximumCount()) RaiseMaximumReached();
  CheckDuplicates(*member);
  Join(*member);
  member->AssignIDIfNone();
  member->Validate();
  // Adding a system or temporary member does not mark the tree modified.
  const bool quiet = member->SystemObject() || member->Temporary();
  // The index is clamped: with 5 members, InsertAt(-3) inserts at 0 and InsertAt(99) appends at 5.
  TKDBConfigObject& added = Attach(std::clamp(index, 0, Count()), Wrap(std::move(member)));
  if (!quiet) SetModified();
  MembersChanged();
  return added;
}

// Flags are only switched on here: a system member placed in a non-system collection stays system.
void TKDBConfigObjects::Join(TKDBConfigObject& member) {
  member.SetParent(this);
  if (SystemObject()) member.SetSystemObject(true);
  if (Temporary()) member.SetTemporary(true);
}

// The member being renamed is skipped, so renaming it to its current name passes.
void TKDBConfigObjects::CheckRename(const TKDBConfigObject& member, const std::string& new_name) const {
  for (const TKDBMemberPtr& present : members_) {
    if (present.get() != &member && SameText(present->GetName(), new_name)) RaiseAlreadyExists(new_name);
  }
}

// The target is clamped after the detach: with 3 members, MoveMember(0, 5) puts the member at
// index 2.
void TKDBConfigObjects::MoveMember(int32_t from, int32_t to) {
  TKDBMemberPtr member = Detach(from);
  Attach(std::clamp(to, 0, Count()), std::move(member));
  SetModified();
  MembersChanged();
}

// Detaching first renumbers the remaining members before the removed one is destroyed; reset
// destroys it only in an owning list.
void TKDBConfigObjects::DeleteAt(int32_t index) {
  TKDBMemberPtr member = Detach(index);
  if (!member->SystemObject() && !member->Temporary()) SetModified();
  member.reset();
  MembersChanged();
}

// A per-collection counter used for temporary members; it wraps to 1 after INT32_MAX.
int32_t TKDBConfigObjects::NewLocalID() {
  next_local_id_ = NextCounterValue(next_local_id_);
  return next_local_id_;
}

void TKDBConfigObjects::SetSystemObject(bool value) {
  TKDBConfigObject::SetSystemObject(value);
  for (TKDBMemberPtr& member : members_) member->SetSystemObject(value);
}

// Each member is validated and then checked against the others; the first problem raises.
void TKDBConfigObjects::Validate() const {
  for (const TKDBMemberPtr& member : members_) {
    member->Validate();
    CheckDuplicates(*member);
  }
}

void TKDBConfigObjects::ResetAfterLoad() {
  TKDBConfigObject::ResetAfterLoad();
  for (TKDBMemberPtr& member : members_) member->ResetAfterLoad();
}

void TKDBConfigObjects::ForEachChild(const std::function<void(TKDBConfigObject&)>& visit) {
  for (TKDBMemberPtr& member : members_) visit(*member);
}

// The count written first matches the records that follow: with 5 members of which 2 are system, 3
// is written and 3 records follow.
void TKDBConfigObjects::WriteToStream(TKDBMemoryStream& stream, bool short_form) const {
  const auto stored = std::count_if(members_.begin(), members_.end(),
                                    [](const TKDBMemberPtr& member) { return !member->SystemObject(); });
  stream.WriteInt32(static_cast<int32_t>(stored));
  for (const TKDBMemberPtr& member : members_) {
    if (!member->SystemObject()) member->WriteToStream(stream, short_form);
  }
}

void TKDBConfigObjects::ReadFromStream(TKDBMemoryStream& stream) {
  // A negative stored count is read as 0.
  const int32_t count = std::max(stream.ReadInt32(), 0);
  const int64_t remaining = std::max<int64_t>(stream.GetSize() - stream.GetPosition(), 0);
  // Every record needs at least kMinRecordSize bytes, so a count above what the remaining bytes
  // can hold is rejected before anything is created: with 100 bytes left and a minimum of 10, a
  // count of 11 fails.
  if (count > remaining / kMinRecordSize) {
    Tree()->RaiseMetadataError("The " + KindName() + " list holds more entries than the stored data can");
  }
  // An empty list is simply filled in stored order.
  if (members_.empty()) {
    for (int32_t i = 0; i < count; ++i) {
      TKDBConfigObject& member = Attach(i, Wrap(CreateMember()));
      Join(member);
      member.ReadFromStream(stream);
    }
    MembersChanged();
    return;
  }
  // Loaded flags are cleared so that members not matched by any record can be found and dropped
  // afterwards.
  for (TKDBMemberPtr& member : members_) member->SetLoaded(false);
  // Stored records are placed after the last system member: with system members at 0 and 1, the
  // first record goes to index 2.
  const int32_t start = SystemEnd();
  for (int32_t i = 0; i < count; ++i) {
    const int32_t target = start + i;
    // The ID is peeked and the position rewound, because the member's ReadFromStream reads the
    // whole record, ID first.
    const int64_t mark = stream.GetPosition();
    const int32_t id = stream.ReadInt32();
    stream.SetPosition(mark);
    int32_t found = -1;
    // Only members from target onwards, and never system members, can match an ID.
    for (int32_t j = target; j < Count(); ++j) {
      if (members_[static_cast<size_t>(j)]->ID() == id && !members_[static_cast<size_t>(j)]->SystemObject()) {
        found = j;
        break;
      }
    }
    // Members before `target` are already placed, so `target` <= Count() here.
    if (found < 0) {
      Join(Attach(target, Wrap(CreateMember())));
    } else if (found != target) {
      TKDBMemberPtr moved = Detach(found);
      Attach(target, std::move(moved));
    }
    members_[static_cast<size_t>(target)]->ReadFromStream(stream);
  }
  // Walking backwards keeps unvisited indexes stable while detaching. Members not read and not
  // system are dropped, and the tree is told before each is destroyed.
  for (int32_t i = Count() - 1; i >= 0; --i) {
    TKDBConfigObject& member = *members_[static_cast<size_t>(i)];
    if (member.Loaded() || member.SystemObject()) continue;
    if (Tree()) Tree()->NotifyMemberDropped(member);
    Detach(i).reset();
  }
  MembersChanged();
}

TKDBConfigObject& TKDBConfigObjects::Attach(int32_t index, TKDBMemberPtr member) {
  if (Count() >= capacity_) GrowCapacity();
  TKDBConfigObject& attached = *member;
  members_.insert(members_.begin() + index, std::move(member));
  Renumber(index);
  return attached;
}

TKDBMemberPtr TKDBConfigObjects::Detach(int32_t index) {
  TKDBMemberPtr member = std::move(members_[static_cast<size_t>(index)]);
  members_.erase(members_.begin() + index);
  // Position -1 makes SetModified ignore the member while its parent is still a collection.
  if (owns_members_) member->SetPosition(-1);
  Renumber(index);
  return member;
}

void TKDBConfigObjects::Renumber(int32_t from) {
  // A selection list neither numbers its members nor touches them: they may already be gone.
  if (!owns_members_) return;
  for (int32_t i = from; i < Count(); ++i) members_[static_cast<size_t>(i)]->SetPosition(i);
}

// Capacity is rounded up to the next whole step: with a step of 16 and 16 members, it becomes 32.
void TKDBConfigObjects::GrowCapacity() {
  capacity_ = (Count() / kCapacityStep + 1) * kCapacityStep;
  members_.reserve(static_cast<size_t>(capacity_));
}

TKDBMemberPtr TKDBConfigObjects::Wrap(std::unique_ptr<TKDBConfigObject> member) const {
  return TKDBMemberPtr(member.release(), TKDBMemberDeleter{owns_members_});
}

// The index just after the last system member, or 0 if there is none; non-system members sitting
// between system ones are counted in.
int32_t TKDBConfigObjects::SystemEnd() const {
  int32_t end = 0;
  for (int32_t i = 0; i < Count(); ++i) {
    if (members_[static_cast<size_t>(i)]->SystemObject()) end = i + 1;
  }
  return end;
}

// ----- TKDBSelectedConfigObjects -----

TKDBSelectedConfigObjects::TKDBSelectedConfigObjects(TKDBConfigTree* tree, TKDBConfigObject* parent)
    : TKDBConfigObjects(tree, parent, false) {
  // Transient, so changes to this list never mark the tree modified.
  SetTransient(true);
}

// Keeps the list sorted by ID. The same object is never selected twice; a different object with an
// equal ID is inserted before the existing ones.
void TKDBSelectedConfigObjects::Select(TKDBConfigObject& object) {
  int32_t index = 0;
  while (index < Count() && Item(index).ID() < object.ID()) ++index;
  for (int32_t same = index; same < Count() && Item(same).ID() == object.ID(); ++same) {
    if (&Item(same) == &object) return;
  }
  Attach(index, TKDBMemberPtr(&object, TKDBMemberDeleter{false}));
}

}  // namespace kdb
