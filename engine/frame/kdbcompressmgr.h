// TKDBCompressionManager: whole in-memory buffers to and from the zlib format (RFC 1950: two-byte
// header, deflate data, Adler-32 of the uncompressed bytes).
//
// Deflate runs with a 2^15-byte window, memory level 8 and the default strategy, at the current level
// (0..9, default 6; level 0 stores the data in stored blocks). Any standard zlib inflater reads what
// Compress writes, and Decompress reads any complete zlib stream. The manager keeps its deflate and
// inflate states between calls so that repeated use does not reallocate them. One owner at a time: a
// session, server thread or remote session each have their own.
//
// Failures raise EKDBException 1200 (compressing) or 1201 (uncompressing) with the zlib condition as
// the detail, e.g. "An error occurred while uncompressing data (Incorrect data check)". Data that ends
// before its zlib stream does fails with the detail "Buffer error"; running out of memory with
// "Memory error".
#pragma once

#include <cstdint>
#include <memory>

struct z_stream_s;

namespace kdb {

class TKDBMemoryStream;

class TKDBCompressionManager {
 public:
  static constexpr int32_t kDefaultLevel = 6;
  static constexpr int32_t kMaxLevel = 9;
  static constexpr int32_t kWindowBits = 15;
  static constexpr int32_t kMemoryLevel = 8;

  TKDBCompressionManager();
  ~TKDBCompressionManager();
  TKDBCompressionManager(const TKDBCompressionManager&) = delete;
  TKDBCompressionManager& operator=(const TKDBCompressionManager&) = delete;

  int32_t Level() const { return level_; }
  // Requires 0 <= level <= 9, else raises 1200 with "Invalid compression level".
  void SetLevel(int32_t level);

  // Writes the whole source (from its start to its size) as one complete zlib stream at the target's
  // position; the target grows as needed and its position ends after the stream. The source's
  // position does not move. On failure the target's size and position are as before. Source and
  // target must be different streams (std::invalid_argument otherwise).
  void Compress(TKDBMemoryStream& source, TKDBMemoryStream& target);

  // Reads one complete zlib stream from the source's position and writes the uncompressed bytes at
  // the target's position; the target grows as output arrives (never far beyond what the data
  // really inflates to). At most `max_output` bytes are produced: data that inflates to more is
  // stopped there and raises 1201 "Buffer error" (the caller's limit, so that a few bytes of input
  // cannot make the target grow without bound; every caller knows how much it may accept).
  // Afterwards the source is positioned just after the stream and the target after the output. On
  // failure both sizes and positions are as before (bytes of the target after its position may have
  // been overwritten). Source and target must be different streams. Requires: max_output >= 0.
  void Decompress(TKDBMemoryStream& source, TKDBMemoryStream& target, int64_t max_output);

 private:
  z_stream_s& Deflater();
  z_stream_s& Inflater();

  int32_t level_ = kDefaultLevel;
  std::unique_ptr<z_stream_s> deflater_;  // made on first use, at deflater_level_
  int32_t deflater_level_ = -1;
  std::unique_ptr<z_stream_s> inflater_;  // made on first use
};

}  // namespace kdb
