// Validation of catalog objects: the limits and rules every stored definition must keep. A failure is
// the metadata error (100) of the object, naming its table and the reason.
#include <stdexcept>
#include <string>

#include "catalog/kdbcatalog.h"
#include "frame/kdberror.h"
#include "frame/kdbstring.h"
#include "types/kdbtypes.h"

namespace kdb {

namespace {

// Checks each catalog object's definition against fixed limits and rules, and raises a metadata
// error at the first rule it breaks. Every Validate first runs its base class's Validate, then
// calls Validate on the collections it owns, then applies its own rules. A base table adds its
// constraints and storage settings to the virtual table's columns, indexes and triggers. Index,
// constraint and trigger checks resolve the column IDs they hold, and raise a not-exists error
// naming the ID when one no longer resolves. A raised error ends the check, so only the first
// failure is reported.
constexpr int32_t kMaxCompression = 9;
constexpr int32_t kMinWordLength = 1;
constexpr int32_t kMaxWordLength = 1024;
constexpr int32_t kMinIndexPageSize = 1024;
constexpr int32_t kMinBlockSize = 64;
constexpr int32_t kBlockMultiple = 8;
constexpr int32_t kMinRowBufferSize = 4096;
constexpr int32_t kMinIndexBufferSize = 8192;
constexpr int32_t kMinBlobBufferSize = 4096;
constexpr int32_t kMinPublishBufferSize = 4096;

std::string Text(int64_t number) { return std::to_string(number); }

bool IsCharacter(const TKDBColumnDefinition& column) { return column.type_family == TypeCharacter; }
bool IsLob(const TKDBColumnDefinition& column) { return column.type_family == TypeLob; }
// A CLOB is a LOB column whose type code is the CLOB subtype. Text indexes accept it, while other
// indexes reject every LOB.
bool IsClob(const TKDBColumnDefinition& column) { return IsLob(column) && column.type_code == SubtypeClob; }

// A block size setting: at least `minimum` and a multiple of 8.
void CheckBlockSize(const TKDBConfigObject& table, int32_t size, int32_t minimum, const std::string& what) {
  if (size < minimum) table.RaiseMetadataError("The " + what + " is below the minimum of " + Text(minimum));
  // This runs after the minimum test. A size of 60 against a minimum of 64 reports the minimum. A
  // size of 1028 against 1024 passes the minimum, but 1028 % 8 = 4 fails here.
  if (size % kBlockMultiple != 0) {
    table.RaiseMetadataError("The " + what + " must be a multiple of " + Text(kBlockMultiple));
  }
}

// Same minimum rule without the multiple-of-8 rule; the buffer sizes use it.
void CheckMinimum(const TKDBConfigObject& table, int32_t size, int32_t minimum, const std::string& what) {
  if (size < minimum) table.RaiseMetadataError("The " + what + " is below the minimum of " + Text(minimum));
}

// The noreturn mark lets callers use the looked-up pointer right after their null test, since
// control never comes back from here.
[[noreturn]] void RaiseMissingColumn(const TKDBConfigObject& owner, int32_t id) {
  owner.RaiseMetadataError(FormatErrorText(emNotExists, {"column", id}));
  throw std::logic_error("unreachable");  // the call above always raises
}

}  // namespace

// ----- Columns -----

void TKDBColumn::Validate() const {
  // Base checks run first, so a failure there is reported before any type rule.
  TKDBCatalogObject::Validate();
  const TKDBColumnDefinition& c = definition_;
  // The name is computed before the range test so the invalid-type message can still show it.
  const std::string type_name = GetDataTypeName(c.type_family, c.type_code);
  // TypeUnknown itself counts as invalid: the accepted range starts just above it.
  if (c.type_family <= TypeUnknown || c.type_family > kMaxDataType) {
    RaiseMetadataError("The data type " + type_name + " is invalid");
  }
  // Only character and binary columns have their length bounded; other families' lengths are not
  // checked here.
  if (c.type_family == TypeCharacter || c.type_family == TypeBinary) {
    if (c.length < kMinColumnLength) RaiseMetadataError("The size is below the minimum of " + Text(kMinColumnLength));
    if (c.length > kMaxColumnLength) RaiseMetadataError("The size is above the maximum of " + Text(kMaxColumnLength));
  }
  if (c.type_family == TypeDecimal) {
    if (c.scale < 0) RaiseMetadataError("The scale is below the minimum of 0");
    if (c.scale > kMaxDecimalScale) RaiseMetadataError("The scale is above the maximum of " + Text(kMaxDecimalScale));
  }
  // Only LOB columns may use compression, from 0 to 9; every other column must have 0. An integer
  // column with compression 1 fails.
  const int32_t max_compression = IsLob(c) ? kMaxCompression : 0;
  if (c.blob_compression < 0 || c.blob_compression > max_compression) {
    RaiseMetadataError("The compression " + Text(c.blob_compression) + " is invalid");
  }
  // An identity column must be an integer and may not have a default. A sequence restart is
  // allowed only on an identity column.
  if (c.identity) {
    if (c.type_family != TypeInteger) RaiseMetadataError("The data type " + type_name + " is invalid for an identity column");
    if (c.has_default) RaiseMetadataError("Default expressions cannot be specified for identity columns");
  } else if (restart_requested_) {
    RaiseMetadataError("Only identity columns can have their sequence restarted");
  }
  // A generated column can be neither identity nor defaulted. An identity column with a default
  // has already failed at the identity check.
  if (c.generated) {
    if (c.identity) RaiseMetadataError("Identity columns cannot be also generated columns");
    if (c.has_default) RaiseMetadataError("Default expressions cannot be specified for generated columns");
  }
}

// ----- Indexes -----

void TKDBIndex::Validate() const {
  TKDBCatalogObject::Validate();
  // Key entries are validated before each one's column is resolved below.
  columns_.Validate();
  // Valid types are the contiguous enum range from itIndex to itTextIndex.
  if (index_type_ < itIndex || index_type_ > itTextIndex) RaiseMetadataError("The index type is invalid");
  for (int32_t i = 0; i < columns_.Count(); ++i) {
    const TKDBIndexColumn& key = columns_.At(i);
    const TKDBColumn* column = key.Column();
    if (column == nullptr) RaiseMissingColumn(*this, key.ColumnID());
    const TKDBColumnDefinition& c = column->Definition();
    // Text indexes accept only character columns and CLOBs. Any other index type rejects every LOB
    // column, CLOB included.
    if (index_type_ == itTextIndex) {
      if (!IsCharacter(c) && !IsClob(c)) {
        RaiseMetadataError("Columns that are not CHAR, VARCHAR, or CLOB columns cannot be included in a text index");
      }
    } else if (IsLob(c)) {
      RaiseMetadataError("BLOB columns cannot be included in a non-text index");
    }
  }
  // Word length is bounded to 1..1024 only for text indexes.
  if (index_type_ == itTextIndex) {
    if (indexed_word_length_ < kMinWordLength) {
      RaiseMetadataError("The word size is below the minimum of " + Text(kMinWordLength));
    }
    if (indexed_word_length_ > kMaxWordLength) {
      RaiseMetadataError("The word size is above the maximum of " + Text(kMaxWordLength));
    }
    // A filter column ID of 0 means no filter column. Any other ID must resolve in the owning
    // table and be a character column.
    if (filter_type_column_ != 0) {
      const TKDBColumn* filter = Table().Columns().FindID(filter_type_column_);
      if (filter == nullptr) RaiseMissingColumn(*this, filter_type_column_);
      if (!IsCharacter(filter->Definition())) RaiseMetadataError("The text filter type column must be a CHAR column");
    }
  }
  // Only a base table has storage settings, so indexes on other tables skip this. The required
  // page size comes from the key size and whether the index is unique.
  if (const auto* table = dynamic_cast<const TKDBBaseTable*>(&Table())) {
    const int32_t required = RequiredIndexPageSize(KeySize(), IsUnique());
    if (table->Settings().index_page_size < required) {
      RaiseMetadataError("The index page size is below the required of " + Text(required));
    }
  }
}

// ----- Constraints -----

void TKDBConstraint::Validate() const {
  TKDBCatalogObject::Validate();
  // The three owned lists are validated before any rule about the constraint itself.
  columns_.Validate();
  target_columns_.Validate();
  source_constraints_.Validate();
  if (constraint_type_ < ctPrimaryKey || constraint_type_ > ctCheck) RaiseMetadataError("The constraint type is invalid");
  // A zero loaded type skips this test. Otherwise the type may not differ from the one loaded.
  if (loaded_type_ != 0 && loaded_type_ != constraint_type_) RaiseMetadataError("You cannot alter the constraint type");
  if (update_action_ < faNoAction || update_action_ > faRestrict || delete_action_ < faNoAction ||
      delete_action_ > faRestrict) {
    RaiseMetadataError("The constraint update or delete action is invalid or not supported");
  }
  // Check constraints stop here: their columns are neither resolved nor tested for LOBs.
  if (constraint_type_ == ctCheck) return;
  for (int32_t i = 0; i < columns_.Count(); ++i) {
    const TKDBColumn* column = columns_.At(i).Column();
    if (column == nullptr) RaiseMissingColumn(*this, columns_.At(i).ColumnID());
    // Any LOB column, CLOB included, is rejected in every constraint type except a check.
    if (IsLob(column->Definition())) {
      RaiseMetadataError("The BLOB column " + column->Name() + " cannot be used in a constraint");
    }
  }
  // Only a foreign key goes on to need its target table and a matching candidate key there.
  if (constraint_type_ != ctForeignKey) return;
  const TKDBBaseTable* target = Target();
  if (target == nullptr) RaiseMetadataError(FormatErrorText(emNotExists, {"table", target_table_}));
  // When no candidate key matches, the message lists the target column names joined by commas,
  // such as [ID, CODE].
  if (FindCandidateKey(*target, *this) == nullptr) {
    std::string names;
    for (int32_t i = 0; i < target_columns_.Count(); ++i) {
      names += (i > 0 ? ", " : "") + target_columns_.At(i).GetName();
    }
    RaiseMetadataError("No candidate keys exist in the " + target->Name() + " table for the foreign key columns [" +
                       names + "]");
  }
}

// ----- Triggers -----

void TKDBTrigger::Validate() const {
  TKDBCatalogObject::Validate();
  columns_.Validate();
  // Action time and type must each fall in their enum range, and every listed column must still
  // resolve.
  if (action_time_ < taBefore || action_time_ > taError) RaiseMetadataError("The trigger action time is invalid");
  if (action_type_ < tyInsert || action_type_ > tyAll) RaiseMetadataError("The trigger action type is invalid");
  for (int32_t i = 0; i < columns_.Count(); ++i) {
    if (columns_.At(i).Column() == nullptr) RaiseMissingColumn(*this, columns_.At(i).ColumnID());
  }
}

// ----- Tables and views -----

void TKDBVirtualTable::Validate() const {
  TKDBPrivilegedSchemaObject::Validate();
  columns_.Validate();
  indexes_.Validate();
  triggers_.Validate();
}

void TKDBBaseTable::Validate() const {
  // The virtual table checks run first, then constraints, then the settings in the order below.
  // The first setting below its limit is reported.
  TKDBVirtualTable::Validate();
  constraints_.Validate();
  const TKDBBaseTableSettings& s = settings_;
  CheckBlockSize(*this, s.index_page_size, kMinIndexPageSize, "index page size");
  CheckBlockSize(*this, s.blob_block_size, kMinBlockSize, "BLOB block size");
  CheckBlockSize(*this, s.publish_block_size, kMinBlockSize, "published updates log block size");
  CheckMinimum(*this, s.max_row_buffer_size, kMinRowBufferSize, "row buffer size");
  CheckMinimum(*this, s.max_index_buffer_size, kMinIndexBufferSize, "index buffer size");
  CheckMinimum(*this, s.max_blob_buffer_size, kMinBlobBufferSize, "BLOB buffer size");
  CheckMinimum(*this, s.max_publish_buffer_size, kMinPublishBufferSize, "published updates log buffer size");
  // Publish compression allows 0..9, the same range as LOB column compression.
  if (s.publish_compression < 0 || s.publish_compression > kMaxCompression) {
    RaiseMetadataError("The compression " + Text(s.publish_compression) + " is invalid");
  }
}

// ----- Routines -----

void TKDBRoutine::Validate() const {
  TKDBPrivilegedSchemaObject::Validate();
  // A routine adds only its parameter list to the schema object checks.
  parameters_.Validate();
}

}  // namespace kdb
