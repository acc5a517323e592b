// TKDBValue: every single value of the engine (row columns, index keys, parameters, variables and
// expression results) and TKDBContainedValue, the value that keeps its own data.
//
// A value has a normalised type descriptor (sql/kdbtypes.h), a NULL flag and data. The data slots
// (Get*/Set* without "As") read and store the raw native encoding of the value's own type:
//   character, CLOB: the characters;  binary, BLOB: the bytes;  Boolean: 1 byte (0 or 1);
//   SmallInt 2, Integer/Date/Time/year-month interval 4, BigInt/Timestamp/day-time interval 8 bytes
//   (signed little-endian);  Float: IEEE double;  Decimal: int64 of the value x 10000.
// A NULL value holds no data and reads as the empty value of its type (empty text, FALSE, 0).
//
// The conversion accessors (As* and SetAs*) read or write the value as a requested type whatever its
// own type. Failures raise EKDBException 1011 "An error occurred with the %s %s (%s)", filled with
// the holder's noun ("value" here), its name (for an unnamed holder: the offending text) and the
// reason. A failed assignment leaves the previous content in place.
//
// The stream form (WriteToStream / ReadFromStream) is the one the wire and cursor streams carry:
// one byte NULL flag (1 = NULL, nothing follows), then by type: character: 32-bit length and the
// characters; binary: 32-bit length and the bytes; LOB: int32 size and the bytes; Boolean 1 byte;
// SmallInt 2; Integer, Date, Time, year-month interval 4; BigInt, Timestamp, day-time interval 8;
// Float an 8-byte double; Decimal an 8-byte int64 scaled by 10000 (rounded to the receiving value's
// scale on read). Type Unknown carries nothing after the flag.
//
// Not thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/kdbcommon/kdbmemorystream.h"
#include "types/kdbtypes.h"

namespace kdb {

class TKDBValue {
 public:
  TKDBValue() = default;
  virtual ~TKDBValue() = default;
  TKDBValue(const TKDBValue&) = delete;
  TKDBValue& operator=(const TKDBValue&) = delete;

  // --- Errors (code 1011); `text` names the offending content when the holder has no name ---
  [[noreturn]] void RaiseTruncation(const std::string& text) const;
  [[noreturn]] void RaiseOutOfRange(const std::string& text, const std::string& type_name) const;
  [[noreturn]] void RaiseConversionError(const std::string& text) const;
  // The holder named in error texts: "value" and no name for a plain value.
  virtual std::string HolderNoun() const { return "value"; }
  virtual std::string HolderName() const { return std::string(); }

  // --- Type attributes (normalised, see TKDBTypeDescriptor) ---
  const TKDBTypeDescriptor& Type() const { return type_; }
  int32_t DataType() const { return type_.DataType(); }
  int32_t Subtype() const { return type_.Subtype(); }
  int32_t Scale() const { return type_.Scale(); }
  int32_t Collation() const { return type_.Collation(); }
  // Changing the data type empties the data (the NULL flag stays).
  virtual void SetDataType(int32_t data_type);
  virtual void SetSubtype(int32_t subtype);
  virtual void SetScale(int32_t scale);
  virtual void SetCollation(int32_t collation);
  // Takes all five attributes of `type` (data emptied when the data type changes).
  void SetType(const TKDBTypeDescriptor& type);

  // --- Data slots ---
  virtual bool GetIsNull() const = 0;
  // Setting NULL drops the data; clearing the flag leaves the (empty) data as it is.
  virtual void SetIsNull(bool is_null) = 0;
  virtual int64_t GetDataSize() const = 0;  // bytes of stored data
  // Current length in characters or bytes (a LOB's stream size); 0 for other types.
  virtual int64_t GetLength() const;
  // The declared length (character and binary types); ignored for the others.
  virtual void SetLength(int32_t length);
  // The memory stream holding a LOB's content; raises the conversion error for other types.
  virtual TKDBMemoryStream& GetStream() = 0;
  virtual std::string_view GetStringBuffer() const = 0;
  virtual std::span<const uint8_t> GetBytesBuffer() const = 0;
  std::string GetString() const { return std::string(GetStringBuffer()); }
  std::vector<uint8_t> GetBytes() const;
  virtual bool GetBoolean() const;
  virtual int16_t GetSmallInt() const;
  virtual int32_t GetInteger() const;
  virtual int64_t GetBigInt() const;
  virtual int64_t GetDecimal() const;  // scaled by 10000
  virtual double GetFloat() const;

  // Raw stores: clear the NULL flag and replace the data without converting or checking.
  virtual void SetBytes(std::span<const uint8_t> bytes) = 0;
  virtual void SetString(std::string_view text);
  virtual void LoadFromStream(TKDBStream& stream, int64_t size);
  virtual void SetBoolean(bool value);
  virtual void SetSmallInt(int16_t value);
  virtual void SetInteger(int32_t value);
  virtual void SetBigInt(int64_t value);
  virtual void SetDecimal(int64_t scaled);
  virtual void SetFloat(double value);

  virtual int64_t GetMemorySize() const = 0;  // for cache accounting

  // Stores the empty value of the type (empty text or bytes, FALSE, 0) and clears the NULL flag.
  virtual void Clear();
  // Copies the NULL flag and the value of `other`, converted to this value's type.
  virtual void Assign(const TKDBValue& other);
  // -1, 0 or 1 by the order of values (types/kdbvalueorder.h). NULL is smaller than everything else
  // and equal to NULL. Text compares under `collation` with trailing blanks ignored; a partial length
  // above 0 limits both sides to that many characters; `case_insensitive` folds case whatever the
  // collation says.
  virtual int Compare(const TKDBValue& other, int32_t partial_length, int32_t collation,
                      bool case_insensitive) const;
  virtual void WriteToStream(TKDBMemoryStream& stream) const;
  virtual void ReadFromStream(TKDBMemoryStream& stream);

  // True for holders with a declared length (CAST results, parameters, variables): a character or
  // binary value longer than the declared length (when above 0) is refused with the truncation error.
  virtual bool HasDeclaredLength() const { return false; }

  // --- Conversion accessors (reading) ---
  std::string AsString() const;
  std::vector<uint8_t> AsBytes() const;
  TKDBMemoryStream& AsStream();
  bool AsBoolean() const { return ReadBoolean(*this); }
  int16_t AsSmallInt() const { return ReadSmallInt(*this); }
  int32_t AsInteger() const { return ReadInteger(*this); }
  int64_t AsBigInt() const { return ReadBigInt(*this); }
  double AsFloat() const { return ReadFloat(*this); }
  int64_t AsDecimal() const { return ReadDecimal(*this); }  // scaled by 10000
  int32_t AsDate() const { return ReadDate(*this); }
  int32_t AsTime() const { return ReadTime(*this); }
  int64_t AsTimestamp() const { return ReadTimestamp(*this); }
  int32_t AsYearMonthInterval(int32_t qualifier) const { return ReadYearMonthInterval(qualifier, *this); }
  int64_t AsDayTimeInterval(int32_t qualifier) const { return ReadDayTimeInterval(qualifier, *this); }

  // --- Conversion accessors (writing): convert into this value's own type, clear the NULL flag ---
  void SetAsString(std::string_view text);
  void SetAsBytes(std::span<const uint8_t> bytes);
  void SetAsStream(TKDBStream& stream);  // the whole stream from its start
  void SetAsBoolean(bool value);
  void SetAsSmallInt(int16_t value);
  void SetAsInteger(int32_t value);
  void SetAsBigInt(int64_t value);
  void SetAsFloat(double value);
  void SetAsDecimal(int64_t scaled);
  void SetAsDate(int32_t day_number);
  void SetAsTime(int32_t milliseconds);
  void SetAsTimestamp(int64_t timestamp);
  void SetAsYearMonthInterval(int32_t months, int32_t qualifier);
  void SetAsDayTimeInterval(int64_t milliseconds, int32_t qualifier);

 protected:
  // Called after the data type changed, to drop data of the old type.
  virtual void ResetData() = 0;

 private:
  // The readers behind As*: failures are raised by `reporter`, the holder that asked (this value when
  // it is read, the target when it is assigned to another value).
  bool ReadBoolean(const TKDBValue& reporter) const;
  int16_t ReadSmallInt(const TKDBValue& reporter) const;
  int32_t ReadInteger(const TKDBValue& reporter) const;
  int64_t ReadBigInt(const TKDBValue& reporter) const;
  double ReadFloat(const TKDBValue& reporter) const;
  int64_t ReadDecimal(const TKDBValue& reporter) const;
  int32_t ReadDate(const TKDBValue& reporter) const;
  int32_t ReadTime(const TKDBValue& reporter) const;
  int64_t ReadTimestamp(const TKDBValue& reporter) const;
  int32_t ReadYearMonthInterval(int32_t qualifier, const TKDBValue& reporter) const;
  int64_t ReadDayTimeInterval(int32_t qualifier, const TKDBValue& reporter) const;
  // Reads an integral target of `size` bytes (2, 4 or 8) in [minimum, maximum].
  int64_t ReadIntegral(int32_t size, int64_t minimum, int64_t maximum, int32_t target_type,
                       const TKDBValue& reporter) const;
  // The native bytes of a fixed binary source of exactly `size` bytes; false when it is not one.
  bool FixedBinary(size_t size, int64_t& value) const;
  // Raises the conversion error through `reporter`, naming this value's text form.
  [[noreturn]] void RaiseNoConversion(const TKDBValue& reporter) const;
  // Checks a converted text or byte count against the declared length.
  void CheckDeclaredLength(size_t length, const std::string& text) const;
  // Stores `other` converted to this type; `other` is not NULL.
  void AssignConverted(const TKDBValue& other);

  TKDBTypeDescriptor type_;
};

// A value that keeps its own data in a memory stream.
class TKDBContainedValue : public TKDBValue {
 public:
  TKDBContainedValue() = default;
  explicit TKDBContainedValue(const TKDBTypeDescriptor& type) { SetType(type); }

  bool GetIsNull() const override { return is_null_; }
  void SetIsNull(bool is_null) override;
  int64_t GetDataSize() const override { return data_.GetSize(); }
  TKDBMemoryStream& GetStream() override;
  std::string_view GetStringBuffer() const override;
  std::span<const uint8_t> GetBytesBuffer() const override;
  void SetBytes(std::span<const uint8_t> bytes) override;
  void LoadFromStream(TKDBStream& stream, int64_t size) override;
  int64_t GetMemorySize() const override;

 protected:
  void ResetData() override;

 private:
  bool is_null_ = true;
  TKDBMemoryStream data_;
};

// The result holder of CAST: a contained value with a declared length.
class TKDBCastContainedValue : public TKDBContainedValue {
 public:
  using TKDBContainedValue::TKDBContainedValue;
  bool HasDeclaredLength() const override { return true; }
};

}  // namespace kdb
