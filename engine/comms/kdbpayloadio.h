// Wire payloads described once: a payload lists its fields in wire order in one member template
//
//   template <class Io> void Fields(Io& io) { io(release, build, product); if (...) io(option); }
//
// and TKDBPayloadWriter appends them to a stream while TKDBPayloadReader reads them back, so the two
// directions cannot drift apart. A condition inside Fields sees the value just read on the reading
// side and the value to send on the writing side; io.PeerRelease() is the release of the peer the
// payload travels to or comes from (fields added in a later release depend on it).
//
// Field types and their wire form (little-endian): bool one byte (0 false, any other value true when
// read), uint8_t one byte, int32_t, int64_t, double, std::string (i32 length, then the bytes), a
// parameter list (types/kdbparams.h stream form), TKDBBoundedText, and any type with its own Fields.
// Any other type does not compile.
//
// Reading is safe on any bytes: a number missing at the end of the payload reads as 0, a text never
// takes more bytes than the payload has left (its length is checked against the bytes left before it
// sizes the text), and a parameter list stops at the end of the payload.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "frame/kdbcommon/kdbmemorystream.h"
#include "frame/kdbversion.h"
#include "types/kdbparams.h"

namespace kdb {

// A text whose length must lie in 0..max_length. Reading a length outside calls `refuse` (which
// raises) before any byte of the text is taken; writing writes the text as it is.
struct TKDBBoundedText {
  std::string& text;
  int32_t max_length;
  void (*refuse)();
};

template <class Payload, class Io>
concept HasPayloadFields = requires(Payload& payload, Io& io) { payload.Fields(io); };

class TKDBPayloadWriter {
 public:
  explicit TKDBPayloadWriter(TKDBMemoryStream& stream, int64_t peer_release = kEngineRelease)
      : stream_(stream), peer_release_(peer_release) {}

  int64_t PeerRelease() const { return peer_release_; }

  template <class... Fields>
  void operator()(const Fields&... fields) {
    (Put(fields), ...);
  }

 private:
  void Put(bool value) { stream_.WriteBoolean(value); }
  void Put(uint8_t value) { stream_.WriteByte(value); }
  void Put(int32_t value) { stream_.WriteInt32(value); }
  void Put(int64_t value) { stream_.WriteInt64(value); }
  void Put(double value) { stream_.WriteDouble(value); }
  void Put(const std::string& value) { stream_.WriteString(value); }
  void Put(const TKDBParamValues& params) { params.WriteToStream(stream_); }
  void Put(const TKDBBoundedText& bounded) { stream_.WriteString(bounded.text); }
  template <class Payload>
    requires HasPayloadFields<Payload, TKDBPayloadWriter>
  void Put(const Payload& payload) {
    // Fields is one template for both directions; the writer only reads through it.
    const_cast<Payload&>(payload).Fields(*this);
  }
  // Any other type has no wire form (an exact match here beats a silent conversion above).
  template <class Other>
  void Put(const Other&) = delete;

  TKDBMemoryStream& stream_;
  int64_t peer_release_;
};

class TKDBPayloadReader {
 public:
  explicit TKDBPayloadReader(TKDBMemoryStream& stream, int64_t peer_release = kEngineRelease)
      : stream_(stream), peer_release_(peer_release) {}

  int64_t PeerRelease() const { return peer_release_; }

  template <class... Fields>
  void operator()(Fields&&... fields) {
    (Get(std::forward<Fields>(fields)), ...);
  }

 private:
  // The stream's typed reads take nothing past the end (a short number reads as 0) and cut a text
  // to the bytes left before making it.
  void Get(bool& value) { value = stream_.ReadBoolean(); }
  void Get(uint8_t& value) { value = stream_.ReadByte(); }
  void Get(int32_t& value) { value = stream_.ReadInt32(); }
  void Get(int64_t& value) { value = stream_.ReadInt64(); }
  void Get(double& value) { value = stream_.ReadDouble(); }
  void Get(std::string& value) { value = stream_.ReadString(); }
  void Get(TKDBParamValues& params) { params.ReadFromStream(stream_); }
  void Get(TKDBBoundedText&& bounded) {
    const int32_t length = stream_.ReadInt32();
    if (length < 0 || length > bounded.max_length) bounded.refuse();
    bounded.text = stream_.ReadFixedString(length);
  }
  template <class Payload>
    requires HasPayloadFields<Payload, TKDBPayloadReader>
  void Get(Payload& payload) {
    payload.Fields(*this);
  }
  template <class Other>
  void Get(Other&&) = delete;

  TKDBMemoryStream& stream_;
  int64_t peer_release_;
};

// Writes `payload` at the stream's position.
template <class Payload>
void WritePayload(TKDBMemoryStream& stream, const Payload& payload, int64_t peer_release = kEngineRelease) {
  TKDBPayloadWriter writer(stream, peer_release);
  writer(payload);
}

// Reads a payload of type `Payload` from the stream's position.
template <class Payload>
Payload ReadPayload(TKDBMemoryStream& stream, int64_t peer_release = kEngineRelease) {
  Payload payload;
  TKDBPayloadReader reader(stream, peer_release);
  reader(payload);
  return payload;
}

}  // namespace kdb
