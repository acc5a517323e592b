// The configuration object family: the base of everything the engine keeps about itself outside the
// table data (users, roles, databases, ... and, per database, the catalog's schema objects), the
// ordered collections that own them, and the root of a tree.
//
// Trees. Every object belongs to one tree (TKDBConfigTree): the configuration or a catalog. The root
// holds what the whole tree shares: the stored format version (readers of older layouts branch on it),
// the ID counter, the modified flag and the callback told about members dropped by a refresh. An object
// reaches its tree through Tree(); the root's tree is itself.
//
// IDs. An object's ID is unique in its tree and never reused while the tree lives; 0 means "not yet
// assigned". Permanent objects draw IDs from the root's counter, temporary ones from their collection's
// own counter. Every counter steps from 2,147,483,647 back to 1.
//
// Records. Every object writes a common prefix and then its own fields (see WriteToStream); a class
// always calls its base first. Reading mirrors writing and never fails on a short stream (a value that
// does not fit reads as 0 or as the bytes that remain); only a collection count that the remaining bytes
// cannot possibly hold is refused as corrupt (error 100), so bad input never makes a reader allocate
// without bound.
//
// Collections keep object identity across re-reads: see TKDBConfigObjects::ReadFromStream.
//
// Not thread-safe: a tree belongs to one session; callers serialise access.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files/kdblockable.h"
#include "frame/kdbcommon/kdbmemorystream.h"

namespace kdb {

class TKDBConfigTree;
class TKDBConfigObjects;
class TKDBSelectedConfigObjects;

// Format versions (version x 10,000) at which stored layouts changed.
inline constexpr int64_t kConfigVersion102 = 10200;  // migrators stored above this
inline constexpr int64_t kConfigVersion106 = 10600;  // encrypted-catalog flag stored above this
inline constexpr int64_t kConfigVersion200 = 20000;  // creators by name; stores
inline constexpr int64_t kConfigVersion204 = 20400;  // attributes, modules and the 2.04 fields
inline constexpr int64_t kConfigFormatVersion = 20500;  // what this engine writes and reads at most

// Longest name of a permanent object.
inline constexpr int32_t kMaxObjectNameLength = 40;

// Characters of identifiers (single-byte engine text).
bool IsIdentifierStart(char c);
bool IsIdentifierPart(char c);
bool IsValidIdentifier(std::string_view name);

// The next value of an ID or update counter: 2,147,483,647 steps back to 1.
int32_t NextCounterValue(int32_t value);

class TKDBConfigObject {
 public:
  // requires: `tree` (null only for a root, which passes itself later through SetTree) and `parent`
  // outlive the object.
  TKDBConfigObject(TKDBConfigTree* tree, TKDBConfigObject* parent);
  virtual ~TKDBConfigObject();
  TKDBConfigObject(const TKDBConfigObject&) = delete;
  TKDBConfigObject& operator=(const TKDBConfigObject&) = delete;

  TKDBConfigTree* Tree() const { return tree_; }
  TKDBConfigObject* Parent() const { return parent_; }
  void SetParent(TKDBConfigObject* parent) { parent_ = parent; }
  int32_t Position() const { return position_; }
  void SetPosition(int32_t position) { position_ = position; }
  bool Loaded() const { return loaded_; }
  void SetLoaded(bool loaded) { loaded_ = loaded; }

  int32_t ID() const { return id_; }
  void SetID(int32_t id) { id_ = id; }
  // The name as messages use it; unnamed classes answer with a word of their own.
  virtual std::string GetName() const { return name_; }
  const std::string& Name() const { return name_; }
  void SetName(const std::string& name);
  // The name as last read from a stream (renames look objects up by it).
  const std::string& LoadedName() const { return loaded_name_; }
  const std::string& Description() const { return description_; }
  void SetDescription(const std::string& description);

  bool Internal() const { return internal_; }
  bool ReadOnly() const { return read_only_; }
  bool SystemObject() const { return system_object_; }
  bool Temporary() const { return temporary_; }
  bool Transient() const { return transient_; }
  virtual void SetInternal(bool value);
  virtual void SetReadOnly(bool value);
  // Built-in object: never streamed, never altered, dropped or re-privileged. Passed on to owned
  // collections, whose members inherit it.
  virtual void SetSystemObject(bool value);
  virtual void SetTemporary(bool value);
  virtual void SetTransient(bool value);

  // The stored format version of the tree (what readers branch on).
  int64_t StoredVersion() const;
  bool IsModified() const;
  // Marks the tree modified, unless this object is system, temporary or transient.
  void SetModified();

  // Error 100 naming this object (and its container), with `reason` in parentheses.
  [[noreturn]] virtual void RaiseMetadataError(const std::string& reason) const;
  // Error 406 for this object's name.
  [[noreturn]] virtual void RaiseInvalidIdentifier() const;
  // Error 200 for this object.
  [[noreturn]] virtual void RaiseSystemObjectError() const;
  // Error 201: this object cannot be `operation` ("dropped", "renamed", "altered") because `dependent`
  // refers to it.
  [[noreturn]] void RaiseStillReferenced(const std::string& operation, const TKDBConfigObject& dependent) const;

  // Named objects stream Name and Description and must carry a valid identifier.
  virtual bool IsNamed() const { return true; }
  // The word messages use for this object's kind ("user", "granted role", ...).
  virtual std::string KindName() const = 0;
  // The named object messages place this one in ("... in the %s %s"), or null. Base: the object that
  // holds the collection this object sits in, unless that is the tree's root.
  virtual const TKDBConfigObject* Container() const;

  // Takes an ID when the object has none.
  void AssignIDIfNone();
  // Error 406 unless the name is a non-empty identifier of at most 40 characters (any length when
  // temporary). Unnamed objects have nothing to check.
  virtual void ValidateName() const;
  // Checks the object and everything it holds (base: the name).
  virtual void Validate() const;
  // After a read or a write: the loaded name becomes the name.
  virtual void ResetAfterLoad();
  // Copies the stored fields of `source` (same class) except the ID.
  virtual void Assign(const TKDBConfigObject& source);
  // Same stored content (the short forms match).
  bool Equals(const TKDBConfigObject& other) const;
  // CRC-32 of the short form.
  uint32_t Fingerprint() const;

  // The record: prefix (ID; Name and Description when named; Internal; ReadOnly; Attributes when the
  // class streams them), then the fields of each class in turn. The short form writes only Name and
  // Internal in the prefix and only the structural fields after it; it is never stored.
  virtual void WriteToStream(TKDBMemoryStream& stream, bool short_form) const;
  virtual void ReadFromStream(TKDBMemoryStream& stream);

  // Error 200 when the object is a system object.
  void CheckNotSystem() const;
  // Calls `visit` for every object this one holds directly (collections: members; objects: their
  // collections). Base: none.
  virtual void ForEachChild(const std::function<void(TKDBConfigObject&)>& visit);
  // Registers this object with every object it refers to (AddDependent). Base: none.
  virtual void RegisterWithReferences() {}
  // Records that `dependent` refers to this object.
  void AddDependent(TKDBConfigObject& dependent);
  // The objects that refer to this one, sorted by ID without duplicates (the whole tree is walked
  // again on every call). Never null.
  const TKDBSelectedConfigObjects& Dependents();
  // Error 201 naming the first dependent when any exists.
  void CheckNotReferenced(const std::string& operation);

 protected:
  // Writes / reads the prefix fields after ReadOnly (base: none).
  virtual void WritePrefixExtras(TKDBMemoryStream& /*stream*/, bool /*short_form*/) const {}
  virtual void ReadPrefixExtras(TKDBMemoryStream& /*stream*/) {}
  void SetTree(TKDBConfigTree* tree) { tree_ = tree; }
  // Forgets the dependents of this object and everything below it.
  void ClearDependentsBelow();

 private:
  TKDBConfigTree* tree_;
  TKDBConfigObject* parent_;
  int32_t position_ = -1;
  bool loaded_ = false;
  int32_t id_ = 0;
  std::string name_;
  std::string loaded_name_;
  std::string description_;
  bool internal_ = false;
  bool read_only_ = false;
  bool system_object_ = false;
  bool temporary_ = false;
  bool transient_ = false;
  std::unique_ptr<TKDBSelectedConfigObjects> dependents_;  // made on first use
};

// Deletes a member only when the collection owns its members (selection lists do not).
struct TKDBMemberDeleter {
  bool owns = true;
  void operator()(TKDBConfigObject* member) const;
};
using TKDBMemberPtr = std::unique_ptr<TKDBConfigObject, TKDBMemberDeleter>;

// An ordered collection of members. Streams as an int32 count of its non-system members followed by
// their records in collection order.
class TKDBConfigObjects : public TKDBConfigObject {
 public:
  static constexpr int32_t kCapacityStep = 8;

  TKDBConfigObjects(TKDBConfigTree* tree, TKDBConfigObject* parent, bool owns_members = true);
  ~TKDBConfigObjects() override;

  bool IsNamed() const override { return false; }
  // The kind of the members; collections are named after it in messages.
  std::string KindName() const override = 0;
  const TKDBConfigObject* Container() const override;

  int32_t Count() const { return static_cast<int32_t>(members_.size()); }
  // Grows to the next multiple of 8 as members are added.
  int32_t Capacity() const { return capacity_; }
  // requires: 0 <= index < Count().
  TKDBConfigObject& Item(int32_t index) const { return *members_[static_cast<size_t>(index)]; }

  // A new member of the collection's class, not yet added. Base: std::logic_error (selection lists).
  virtual std::unique_ptr<TKDBConfigObject> CreateMember();
  // Error 400 when another member duplicates `member`.
  virtual void CheckDuplicates(const TKDBConfigObject& member) const;
  // Base: names equal ignoring case.
  virtual bool AreDuplicates(const TKDBConfigObject& a, const TKDBConfigObject& b) const;
  [[noreturn]] virtual void RaiseAlreadyExists(const std::string& name) const;
  [[noreturn]] virtual void RaiseDoesNotExist(int32_t id) const;
  [[noreturn]] virtual void RaiseDoesNotExist(const std::string& name) const;
  [[noreturn]] virtual void RaiseMaximumReached() const;
  virtual int32_t MaximumCount() const { return INT32_MAX; }
  bool OwnsMembers() const { return owns_members_; }
  // Told after members were added, removed or re-read. Base: nothing.
  virtual void MembersChanged() {}

  // Lookups; null when absent, or error 401 with `raise`.
  TKDBConfigObject* FindByID(int32_t id, bool raise = false) const;
  TKDBConfigObject* FindByName(std::string_view name, bool raise = false) const;
  TKDBConfigObject* FindByLoadedName(std::string_view name, bool raise = false) const;
  int32_t IndexOf(const TKDBConfigObject& member) const;

  // Removes (and frees, when owned) every member, last to first.
  virtual void Clear();
  // Creates a member and adds it (name it first through `prepare`, which runs before the checks).
  TKDBConfigObject& CreateAndAdd(const std::function<void(TKDBConfigObject&)>& prepare = nullptr);
  // Checks the maximum, then duplicates; then the member joins: parent, inherited SystemObject and
  // Temporary, ID, validation, appended, tree modified unless system or temporary.
  TKDBConfigObject& Add(std::unique_ptr<TKDBConfigObject> member);
  TKDBConfigObject& InsertAt(int32_t index, std::unique_ptr<TKDBConfigObject> member);
  // Error 400 when another member already carries `new_name`.
  void CheckRename(const TKDBConfigObject& member, const std::string& new_name) const;
  // Removes the member at `index` (freed when owned); the tree is marked modified unless it was system
  // or temporary.
  void DeleteAt(int32_t index);
  // Moves the member at `from` to `to` (clamped to the collection), keeping its identity and ID.
  void MoveMember(int32_t from, int32_t to);

  // The next ID for a temporary member.
  int32_t NewLocalID();

  void SetSystemObject(bool value) override;
  void Validate() const override;
  void ResetAfterLoad() override;
  void ForEachChild(const std::function<void(TKDBConfigObject&)>& visit) override;
  void WriteToStream(TKDBMemoryStream& stream, bool short_form) const override;
  // Merges the stored members into those in memory, keeping identity:
  // 1. Read the count n. An empty collection simply gets n new members read in turn.
  // 2. Otherwise every member is marked not loaded; s is the position just after the last system member.
  // 3. For each i < n, the next ID is peeked; the member with that ID at or after s + i moves to s + i,
  //    or a new member is inserted there; then its record is read.
  // 4. Walking backwards, every member neither loaded nor system is removed: the tree is told (so the
  //    session can close what another process dropped), then it is freed.
  void ReadFromStream(TKDBMemoryStream& stream) override;

 protected:
  // Inserts without checks (reading, selection lists).
  TKDBConfigObject& Attach(int32_t index, TKDBMemberPtr member);
  TKDBMemberPtr Detach(int32_t index);

 private:
  // Bytes that even the smallest member record takes: ID, Internal, ReadOnly.
  static constexpr int64_t kMinRecordSize = 6;

  void Join(TKDBConfigObject& member);
  void Renumber(int32_t from);
  void GrowCapacity();
  TKDBMemberPtr Wrap(std::unique_ptr<TKDBConfigObject> member) const;
  int32_t SystemEnd() const;

  bool owns_members_;
  int32_t capacity_ = 0;
  int32_t next_local_id_ = 0;
  std::vector<TKDBMemberPtr> members_;
};

// A collection of `T` members with typed access.
template <typename T, typename Base = TKDBConfigObjects>
class TKDBConfigObjectsOf : public Base {
 public:
  using Base::Base;
  T& At(int32_t index) const { return static_cast<T&>(this->Item(index)); }
  T* FindID(int32_t id, bool raise = false) const { return static_cast<T*>(this->FindByID(id, raise)); }
  T* Find(std::string_view name, bool raise = false) const {
    return static_cast<T*>(this->FindByName(name, raise));
  }
  T& Create(const std::function<void(T&)>& prepare = nullptr) {
    return static_cast<T&>(this->CreateAndAdd([&](TKDBConfigObject& member) {
      if (prepare) prepare(static_cast<T&>(member));
    }));
  }
  std::unique_ptr<TKDBConfigObject> CreateMember() override {
    return std::make_unique<T>(this->Tree(), this);
  }
};

// A non-owning list sorted by ID without duplicates (dependents). Never streamed.
class TKDBSelectedConfigObjects : public TKDBConfigObjects {
 public:
  TKDBSelectedConfigObjects(TKDBConfigTree* tree, TKDBConfigObject* parent);
  std::string KindName() const override { return "object"; }
  // Inserts `object` at its place by ID unless present. The members keep their own positions.
  void Select(TKDBConfigObject& object);
};

// An object with lock state and Attributes. Its ReadOnly and Temporary flags are those the lock manager
// sees.
class TKDBLockableConfigObject : public TKDBConfigObject, public TKDBLockable {
 public:
  TKDBLockableConfigObject(TKDBConfigTree* tree, TKDBConfigObject* parent);

  const std::string& Attributes() const { return attributes_; }
  void SetAttributes(const std::string& attributes);
  // Attributes are part of the record (authorizations, privileged objects and jobs); read only from
  // trees stored at 2.04 or later.
  virtual bool AttributesStreamed() const { return false; }

  int32_t UseCount() const { return use_count_; }
  void IncreaseUseCount() { ++use_count_; }
  void DecreaseUseCount() { if (use_count_ > 0) --use_count_; }

  void SetReadOnly(bool value) override;
  void SetTemporary(bool value) override;
  void Assign(const TKDBConfigObject& source) override;

  // TKDBLockable
  std::string LockObjectKind() const override { return KindName(); }
  std::string LockObjectName() const override { return GetName(); }
  // Base: no ranges (never locked).
  TKDBLockRegions LockRegions() const override { return {}; }

 protected:
  void WritePrefixExtras(TKDBMemoryStream& stream, bool short_form) const override;
  void ReadPrefixExtras(TKDBMemoryStream& stream) override;

 private:
  std::string attributes_;
  int32_t use_count_ = 0;
};

// The root of a tree: the configuration or a catalog.
class TKDBConfigTree : public TKDBLockableConfigObject {
 public:
  static constexpr int32_t kInitialLastID = 2;
  using TKDBDroppedCallback = std::function<void(TKDBConfigObject&)>;

  TKDBConfigTree();

  bool IsNamed() const override { return false; }
  const TKDBConfigObject* Container() const override { return nullptr; }

  int64_t FormatVersion() const { return format_version_; }
  void SetFormatVersion(int64_t version) { format_version_ = version; }
  int32_t LastID() const { return last_id_; }
  void SetLastID(int32_t id) { last_id_ = id; }
  // The counter moves on and its new value is returned.
  int32_t NewID();
  // Moves the counter up to the highest ID a permanent object of the tree holds, when it is below it.
  // A stored counter can lag behind the IDs that objects built in memory took before the read; a
  // tree's ReadFromStream calls this last, so that no new object takes an ID already in use.
  void RaiseLastIDToHighestID();

  bool Modified() const { return modified_; }
  void MarkModified() { modified_ = true; }
  void ClearModified() { modified_ = false; }

  // Told before a member that a refresh no longer finds is freed.
  void SetOnMemberDropped(TKDBDroppedCallback callback) { on_member_dropped_ = std::move(callback); }
  void NotifyMemberDropped(TKDBConfigObject& member);

  // Before the tree is written: stamps this engine's format version (and lets a tree fill in what is
  // assigned on writing).
  virtual void BeforeWrite();
  // The name of the user with `id`, for layouts that stored creators by ID. Base: empty.
  virtual std::string UserNameByID(int32_t /*id*/) const { return {}; }
  // The user or role named `name`, or null. Base: null.
  virtual TKDBConfigObject* FindAuthorization(std::string_view /*name*/) const { return nullptr; }
  // The role with `id`, or null. Base: null.
  virtual TKDBConfigObject* FindRole(int32_t /*id*/) const { return nullptr; }

  // Root record: int64 format version (error 100 when newer than this engine), int32 last ID, then the
  // tree's own fields. A read clears the modified flag.
  void WriteToStream(TKDBMemoryStream& stream, bool short_form) const override;
  void ReadFromStream(TKDBMemoryStream& stream) override;

 private:
  int64_t format_version_ = kConfigFormatVersion;
  int32_t last_id_ = kInitialLastID;
  bool modified_ = false;
  TKDBDroppedCallback on_member_dropped_;
};

}  // namespace kdb
