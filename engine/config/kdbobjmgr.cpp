/*
 * Implements the base configuration object and the tree root. Setters compare the new value with
 * the old and route changes through SetModified, which reaches the tree only for stored, attached
 * objects. Errors are raised in a form that names the owning container when there is one. Objects
 * stream a common prefix of ID, name, description and flags, which lockable objects extend with
 * attributes. The tree keeps the format version and the ID counter. Dependents are found by
 * clearing every list and letting every object register with the objects it references.
 */
#include "config/kdbobjmgr.h"

#include <algorithm>
#include <utility>

#include "frame/kdberror.h"

namespace kdb {

namespace {

// Bytes are compared as unsigned, so values above 127 count as 128 to 255 rather than as negative.
bool InRange(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

}  // namespace

// Letters, underscore and a fixed set of byte values above 127 may start an identifier.
bool IsIdentifierStart(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  if (InRange(c, 'A', 'Z') || InRange(c, 'a', 'z') || c == '_') return true;
  switch (c) {
    case 131: case 138: case 140: case 142: case 154: case 156: case 158: case 159:
      return true;
    default:
      break;
  }
  return InRange(c, 192, 214) || InRange(c, 216, 246) || InRange(c, 248, 255);
}

bool IsIdentifierPart(char c) { return IsIdentifierStart(c) || InRange(static_cast<unsigned char>(c), '0', '9'); }

// Digits are allowed only after the first character: "_a1" passes, "1a" and the empty name fail.
bool IsValidIdentifier(std::string_view name) {
  if (name.empty() || !IsIdentifierStart(name.front())) return false;
  return std::all_of(name.begin() + 1, name.end(), IsIdentifierPart);
}

// Wraps instead of overflowing: 5 gives 6, while INT32_MAX or any negative value gives 1.
int32_t NextCounterValue(int32_t value) { return value >= INT32_MAX || value < 0 ? 1 : value + 1; }

// ----- TKDBConfigObject -----

TKDBConfigObject::TKDBConfigObject(TKDBConfigTree* tree, TKDBConfigObject* parent)
    : tree_(tree), parent_(parent) {}

TKDBConfigObject::~TKDBConfigObject() = default;

// Setters return early on an unchanged value, so nothing is marked modified needlessly.
void TKDBConfigObject::SetName(const std::string& name) {
  if (name == name_) return;
  name_ = name;
  SetModified();
}

void TKDBConfigObject::SetDescription(const std::string& description) {
  if (description == description_) return;
  description_ = description;
  SetModified();
}

void TKDBConfigObject::SetInternal(bool value) {
  if (value == internal_) return;
  internal_ = value;
  SetModified();
}

void TKDBConfigObject::SetReadOnly(bool value) {
  if (value == read_only_) return;
  read_only_ = value;
  SetModified();
}

// These flags are set without SetModified, since they decide whether SetModified reaches the tree
// at all.
void TKDBConfigObject::SetSystemObject(bool value) { system_object_ = value; }
void TKDBConfigObject::SetTemporary(bool value) { temporary_ = value; }
void TKDBConfigObject::SetTransient(bool value) { transient_ = value; }

// Without a tree, the current format is assumed.
int64_t TKDBConfigObject::StoredVersion() const { return tree_ ? tree_->FormatVersion() : kConfigFormatVersion; }

bool TKDBConfigObject::IsModified() const { return tree_ && tree_->Modified(); }

void TKDBConfigObject::SetModified() {
  if (system_object_ || temporary_ || transient_ || !tree_) return;
  // A member still being prepared (not yet in its collection) changes nothing stored.
  if (position_ < 0 && dynamic_cast<const TKDBConfigObjects*>(parent_) != nullptr) return;
  tree_->MarkModified();
}

// Each Raise helper chooses the container form when the object sits in a collection owned by
// another object.
void TKDBConfigObject::RaiseMetadataError(const std::string& reason) const {
  if (const TKDBConfigObject* container = Container()) {
    RaiseError(emMetadataIn, {KindName(), GetName(), container->KindName(), container->GetName(), reason});
  }
  RaiseError(emMetadata, {KindName(), GetName(), reason});
}

void TKDBConfigObject::RaiseInvalidIdentifier() const {
  if (const TKDBConfigObject* container = Container()) {
    RaiseError(emInvalidIdentifierIn, {KindName(), name_, container->KindName(), container->GetName()});
  }
  RaiseError(emInvalidIdentifier, {KindName(), name_});
}

void TKDBConfigObject::RaiseSystemObjectError() const {
  if (const TKDBConfigObject* container = Container()) {
    RaiseError(emSystemObjectIn, {KindName(), GetName(), container->KindName(), container->GetName()});
  }
  RaiseError(emSystemObject, {KindName(), GetName()});
}

void TKDBConfigObject::RaiseStillReferenced(const std::string& operation, const TKDBConfigObject& dependent) const {
  const TKDBConfigObject* own = Container();
  const TKDBConfigObject* other = dependent.Container();
  if (own && other) {
    RaiseError(emReferencedInIn, {KindName(), GetName(), own->KindName(), own->GetName(), operation,
                                  dependent.KindName(), dependent.GetName(), other->KindName(), other->GetName()});
  }
  if (own) {
    RaiseError(emReferencedIn, {KindName(), GetName(), own->KindName(), own->GetName(), operation,
                                dependent.KindName(), dependent.GetName()});
  }
  if (other) {
    RaiseError(emReferencedByIn, {KindName(), GetName(), operation, dependent.KindName(), dependent.GetName(),
                                  other->KindName(), other->GetName()});
  }
  RaiseError(emReferenced, {KindName(), GetName(), operation, dependent.KindName(), dependent.GetName()});
}

// Goes two levels up, past the collection: a granted role's parent is TKDBUserRoles, whose parent,
// the user, is the container. Objects in collections under the tree get null.
const TKDBConfigObject* TKDBConfigObject::Container() const {
  if (!parent_ || !parent_->Parent()) return nullptr;
  const TKDBConfigObject* holder = parent_->Parent();
  return holder == tree_ ? nullptr : holder;
}

// A nonzero ID is kept. A temporary member of a collection gets a collection-local ID; anything
// else draws from the tree's counter.
void TKDBConfigObject::AssignIDIfNone() {
  if (id_ != 0) return;
  auto* collection = dynamic_cast<TKDBConfigObjects*>(parent_);
  if (temporary_ && collection) {
    id_ = collection->NewLocalID();
  } else if (tree_) {
    id_ = tree_->NewID();
  }
}

// Unnamed objects skip the check, and temporary objects are exempt from the length limit.
void TKDBConfigObject::ValidateName() const {
  if (!IsNamed()) return;
  const bool too_long = !temporary_ && name_.size() > static_cast<size_t>(kMaxObjectNameLength);
  if (too_long || !IsValidIdentifier(name_)) RaiseInvalidIdentifier();
}

void TKDBConfigObject::Validate() const { ValidateName(); }

void TKDBConfigObject::ResetAfterLoad() { loaded_name_ = name_; }

// Only the common prefix is copied; the ID, system and temporary flags and the parent stay as they
// were.
void TKDBConfigObject::Assign(const TKDBConfigObject& source) {
  name_ = source.name_;
  description_ = source.description_;
  internal_ = source.internal_;
  read_only_ = source.read_only_;
  SetModified();
}

// Compares the short forms, so objects that differ only in ID, description, read-only or prefix
// extras are equal.
bool TKDBConfigObject::Equals(const TKDBConfigObject& other) const {
  TKDBMemoryStream a;
  TKDBMemoryStream b;
  WriteToStream(a, true);
  other.WriteToStream(b, true);
  return a.GetSize() == b.GetSize() && std::equal(a.Data(), a.Data() + a.GetSize(), b.Data());
}

uint32_t TKDBConfigObject::Fingerprint() const {
  TKDBMemoryStream stream;
  WriteToStream(stream, true);
  return stream.Checksum();
}

// Full form: ID, name and description (named objects only), internal, read-only, then extras.
// Short form: name and internal only.
void TKDBConfigObject::WriteToStream(TKDBMemoryStream& stream, bool short_form) const {
  if (!short_form) stream.WriteInt32(id_);
  if (IsNamed()) {
    stream.WriteString(name_);
    if (!short_form) stream.WriteString(description_);
  }
  stream.WriteBoolean(internal_);
  if (short_form) return;
  stream.WriteBoolean(read_only_);
  WritePrefixExtras(stream, short_form);
}

// Reading always expects the full form in the order WriteToStream uses, and marks the object
// loaded only after the whole prefix has been read.
void TKDBConfigObject::ReadFromStream(TKDBMemoryStream& stream) {
  id_ = stream.ReadInt32();
  if (IsNamed()) {
    name_ = stream.ReadString();
    loaded_name_ = name_;
    description_ = stream.ReadString();
  }
  internal_ = stream.ReadBoolean();
  read_only_ = stream.ReadBoolean();
  ReadPrefixExtras(stream);
  loaded_ = true;
}

void TKDBConfigObject::CheckNotSystem() const {
  if (system_object_) RaiseSystemObjectError();
}

void TKDBConfigObject::ForEachChild(const std::function<void(TKDBConfigObject&)>& /*visit*/) {}

// The list is created on first use, and Select ignores repeats.
void TKDBConfigObject::AddDependent(TKDBConfigObject& dependent) {
  if (!dependents_) dependents_ = std::make_unique<TKDBSelectedConfigObjects>(tree_, this);
  dependents_->Select(dependent);
}

void TKDBConfigObject::ClearDependentsBelow() {
  if (dependents_) dependents_->Clear();
  ForEachChild([](TKDBConfigObject& child) { child.ClearDependentsBelow(); });
}

// Rebuilt from scratch on every call, walking the whole tree: all lists are cleared, then every
// object registers with what it references, and this object's list is returned, empty if nothing
// registered.
const TKDBSelectedConfigObjects& TKDBConfigObject::Dependents() {
  TKDBConfigObject* root = tree_ ? static_cast<TKDBConfigObject*>(tree_) : this;
  root->ClearDependentsBelow();
  std::function<void(TKDBConfigObject&)> register_all = [&](TKDBConfigObject& object) {
    object.RegisterWithReferences();
    object.ForEachChild(register_all);
  };
  register_all(*root);
  if (!dependents_) dependents_ = std::make_unique<TKDBSelectedConfigObjects>(tree_, this);
  return *dependents_;
}

// Names the first dependent, which has the lowest ID because selection lists are sorted by ID.
void TKDBConfigObject::CheckNotReferenced(const std::string& operation) {
  const TKDBSelectedConfigObjects& dependents = Dependents();
  if (dependents.Count() > 0) RaiseStillReferenced(operation, dependents.Item(0));
}

// ----- TKDBLockableConfigObject -----

TKDBLockableConfigObject::TKDBLockableConfigObject(TKDBConfigTree* tree, TKDBConfigObject* parent)
    : TKDBConfigObject(tree, parent) {}

void TKDBLockableConfigObject::SetAttributes(const std::string& attributes) {
  if (attributes == attributes_) return;
  attributes_ = attributes;
  SetModified();
}

// Keeps both base classes' read-only state in step.
void TKDBLockableConfigObject::SetReadOnly(bool value) {
  TKDBConfigObject::SetReadOnly(value);
  TKDBLockable::SetReadOnly(value);
}

void TKDBLockableConfigObject::SetTemporary(bool value) {
  TKDBConfigObject::SetTemporary(value);
  TKDBLockable::SetTemporary(value);
}

void TKDBLockableConfigObject::Assign(const TKDBConfigObject& source) {
  TKDBConfigObject::Assign(source);
  if (const auto* lockable = dynamic_cast<const TKDBLockableConfigObject*>(&source)) {
    attributes_ = lockable->attributes_;
  }
}

void TKDBLockableConfigObject::WritePrefixExtras(TKDBMemoryStream& stream, bool short_form) const {
  if (!short_form && AttributesStreamed()) stream.WriteString(attributes_);
}

// Written whenever attributes are streamed, but read only from 2.04 trees; older trees keep the
// current attributes.
void TKDBLockableConfigObject::ReadPrefixExtras(TKDBMemoryStream& stream) {
  if (AttributesStreamed() && StoredVersion() >= kConfigVersion204) attributes_ = stream.ReadString();
}

// ----- TKDBConfigTree -----

TKDBConfigTree::TKDBConfigTree() : TKDBLockableConfigObject(nullptr, nullptr) { SetTree(this); }

int32_t TKDBConfigTree::NewID() {
  last_id_ = NextCounterValue(last_id_);
  return last_id_;
}

// Raises the counter to the highest stored ID so that new IDs don't collide; temporary objects are
// skipped together with all their children.
void TKDBConfigTree::RaiseLastIDToHighestID() {
  int32_t highest = last_id_;
  std::function<void(TKDBConfigObject&)> visit = [&](TKDBConfigObject& object) {
    // Temporary objects number themselves per collection, outside the tree's counter.
    if (object.Temporary()) return;
    highest = std::max(highest, object.ID());
    object.ForEachChild(visit);
  };
  ForEachChild(visit);
  last_id_ = highest;
}

void TKDBConfigTree::NotifyMemberDropped(TKDBConfigObject& member) {
  if (on_member_dropped_) on_member_dropped_(member);
}

// Every write stamps the current format version.
void TKDBConfigTree::BeforeWrite() { format_version_ = kConfigFormatVersion; }

void TKDBConfigTree::WriteToStream(TKDBMemoryStream& stream, bool short_form) const {
  if (short_form) return;
  stream.WriteInt64(format_version_);
  stream.WriteInt32(last_id_);
}

// A newer format is refused. Afterwards the modified flag is cleared, since loading is not a
// change.
void TKDBConfigTree::ReadFromStream(TKDBMemoryStream& stream) {
  const int64_t version = stream.ReadInt64();
  if (version > kConfigFormatVersion) {
    RaiseMetadataError("The object has been updated by a newer version of the engine");
  }
  format_version_ = version;
  last_id_ = stream.ReadInt32();
  SetLoaded(true);
  ClearModified();
}

}  // namespace kdb
