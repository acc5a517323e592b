/*
 * Implements the typed key store. The constructor loads the main file and then, when it exists,
 * the secret file into one list of keys, and marks each value with the file it came from. Load
 * reads lines through Unquote and ParseInteger, and Text writes the same form through Quote, so
 * Save produces files that Load accepts. Each lookup first turns the key path into its canonical
 * form and compares ignoring case, so "software/quillon" and "\Software\Quillon" reach the same
 * key. EnsureKey creates parents before children, which gives keys_ the order in which Text writes
 * the keys.
 */
#include "platform/keystore.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <utility>

#include "files/kdbfilenames.h"
#include "frame/kdbstring.h"
#include "platform/platformerror.h"
#include "platform/safefile.h"

namespace kdb {

namespace {

// The tag after "=" selects the value's type when loading and is written before the value when
// saving.
constexpr std::string_view kStringTag = "string:";
constexpr std::string_view kIntegerTag = "integer:";

// Control bytes and DEL become \xHH, so a quoted text never holds a raw line break that the
// line-based Load would split. Bytes from 0x80 up are kept as they are. Example: a, a double
// quote, then byte 0x1B gives "a\"\x1B" with the outer quotes.
std::string Quote(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string result = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': result += "\\\\"; break;
      case '"': result += "\\\""; break;
      case '\n': result += "\\n"; break;
      case '\r': result += "\\r"; break;
      case '\t': result += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          result += "\\x";
          result += kHex[byte >> 4];
          result += kHex[byte & 0xF];
        } else {
          result += c;
        }
    }
  }
  return result + "\"";
}

// Returns -1 for anything but a hexadecimal digit. Both letter cases are accepted, though Quote
// writes upper case only.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted text at `position` of `line`; moves `position` past it. False when malformed.
bool Unquote(std::string_view line, size_t& position, std::string& text) {
  // `position` must stand on the opening quote. On failure `position` is left unchanged, but
  // `text` may hold part of the text.
  if (position >= line.size() || line[position] != '"') return false;
  text.clear();
  for (size_t i = position + 1; i < line.size(); ++i) {
    const char c = line[i];
    // An unescaped quote ends the text, and the caller continues right after it.
    if (c == '"') {
      position = i + 1;
      return true;
    }
    if (c != '\\') {
      text += c;
      continue;
    }
    // A backslash as the last character of the line is malformed.
    if (++i >= line.size()) return false;
    switch (line[i]) {
      case '\\': text += '\\'; break;
      case '"': text += '"'; break;
      case 'n': text += '\n'; break;
      case 'r': text += '\r'; break;
      case 't': text += '\t'; break;
      case 'x': {
        // Two digits must follow the "x" inside the line: "\x4" at the end of a line is refused.
        if (i + 2 >= line.size()) return false;
        const int high = HexDigit(line[i + 1]);
        const int low = HexDigit(line[i + 2]);
        if (high < 0 || low < 0) return false;
        // Example: "\x41" gives 4 * 16 + 1 = 65, the byte "A".
        text += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default: return false;
    }
  }
  // The line ended without a closing quote.
  return false;
}

bool ParseInteger(std::string_view text, int32_t& value) {
  // The copy gives strtoll the terminating NUL that a string_view does not promise.
  const std::string copy(text);
  if (copy.empty()) return false;
  char* end = nullptr;
  // strtoll sets errno only on failure, so it is cleared first to detect an overflow of long long.
  errno = 0;
  const long long parsed = std::strtoll(copy.c_str(), &end, 10);
  // The whole text must be the number, and it must fit 32 bits: "2147483648" parses as a long long
  // but is refused.
  if (errno != 0 || end != copy.c_str() + copy.size() || parsed < std::numeric_limits<int32_t>::min() ||
      parsed > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  value = static_cast<int32_t>(parsed);
  return true;
}

// The canonical path of the parent ("" for the top key).
std::string ParentPath(const std::string& canonical) {
  // The top key has no parent.
  if (canonical == "\\") return {};
  const size_t slash = canonical.find_last_of('\\');
  // Example: "\Software\Quillon" has its last backslash at 9, giving "\Software". For "\Software"
  // the backslash is at 0, giving "\".
  return slash == 0 ? "\\" : canonical.substr(0, slash);
}

// True for the key itself and every key below it. The check of the character after the prefix
// keeps "\SoftwareX" out of "\Software".
bool IsWithin(const std::string& path, const std::string& key) {
  if (key == "\\") return true;
  return path.size() >= key.size() && SameText(std::string_view(path).substr(0, key.size()), key) &&
         (path.size() == key.size() || path[key.size()] == '\\');
}

}  // namespace

// Empty components from leading, repeated or trailing separators are skipped:
// "/Software//Quillon/" gives "\Software\Quillon", and "" gives "\". The loop runs while start <=
// size so that the component after the last separator is read.
std::string CanonicalKeyPath(std::string_view key) {
  std::string result;
  size_t start = 0;
  while (start <= key.size()) {
    size_t end = key.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = key.size();
    const std::string_view component = key.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    if (component.find_first_of("]\"\r\n") != std::string_view::npos) {
      throw EPlatformError("The key name \"" + std::string(component) + "\" cannot be stored");
    }
    result += '\\';
    result += component;
  }
  return result.empty() ? "\\" : result;
}

TPlatformKeyStore::TPlatformKeyStore(std::string path) : path_(std::move(path)) {
  // The main file is loaded first, so a same-named value in the secret file replaces the main one.
  Load(path_, false);
  // The secret file is opened only when it exists: an unreadable one leaves the secrets unknown.
  const std::string secret_file = SecretFileName();
  if (access(secret_file.c_str(), F_OK) == 0) {
    try {
      Load(secret_file, true);
    } catch (const EPlatformError&) {
      // When the file is readable, the failure is a real error and is raised. Otherwise the secret
      // values stay unknown and Save refuses to write.
      if (access(secret_file.c_str(), R_OK) == 0) throw;  // readable but malformed
      secrets_unreadable_ = true;
    }
  }
}

// Lines end at LF, and a trailing CR is dropped so CR LF files read too. line_number counts
// skipped lines as well, so the line given in an error is the line in the file.
void TPlatformKeyStore::Load(const std::string& file, bool secret) {
  const std::optional<std::string> content = ReadFileIfExists(file);
  if (!content) return;
  const std::string_view text = *content;
  TKey* current = nullptr;
  size_t start = 0;
  int32_t line_number = 0;
  while (start < text.size()) {
    ++line_number;
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == ';') continue;
    const auto malformed = [&]() {
      throw EPlatformError("The key store " + file + " is malformed at line " + std::to_string(line_number));
    };
    // A key line must end with "]". Its path is made canonical, so the same key named in both
    // files, or in another spelling, lands in one entry. "[]" names the top key.
    if (line.front() == '[') {
      if (line.back() != ']') malformed();
      current = &EnsureKey(CanonicalKeyPath(line.substr(1, line.size() - 2)));
      continue;
    }
    TValue value;
    size_t position = 0;
    // A value line needs a key line above it and has the form quoted name, "=", tag, data.
    if (current == nullptr || !Unquote(line, position, value.name) || position >= line.size() ||
        line[position] != '=') {
      malformed();
    }
    const std::string_view data = line.substr(position + 1);
    if (data.starts_with(kStringTag)) {
      size_t text_position = kStringTag.size();
      // The closing quote must end the line: anything after it is malformed.
      if (!Unquote(data, text_position, value.text) || text_position != data.size()) malformed();
      value.type = kvString;
    } else if (data.starts_with(kIntegerTag)) {
      if (!ParseInteger(data.substr(kIntegerTag.size()), value.number)) malformed();
      value.type = kvInteger;
    } else {
      malformed();
    }
    // The mark decides which file Text writes this value back to.
    value.secret = secret;
    // A repeated name in the same key keeps only the last line read. Names are compared ignoring
    // case.
    std::erase_if(current->values, [&](const TValue& old) { return SameText(old.name, value.name); });
    current->values.push_back(std::move(value));
  }
}

const TPlatformKeyStore::TKey* TPlatformKeyStore::FindKey(std::string_view key) const {
  const std::string canonical = CanonicalKeyPath(key);
  for (const TKey& entry : keys_) {
    if (SameText(entry.path, canonical)) return &entry;
  }
  return nullptr;
}

// Missing parents are created first through recursion, so a parent precedes its sub-keys in keys_.
// The returned reference points into the vector and holds only until the next key is created.
TPlatformKeyStore::TKey& TPlatformKeyStore::EnsureKey(std::string_view key) {
  const std::string canonical = CanonicalKeyPath(key);
  for (TKey& entry : keys_) {
    if (SameText(entry.path, canonical)) return entry;
  }
  const std::string parent = ParentPath(canonical);
  // The top key "\" is not created as a parent: it exists only when named itself.
  if (!parent.empty() && parent != "\\") EnsureKey(parent);
  return keys_.emplace_back(TKey{canonical, {}});
}

bool TPlatformKeyStore::KeyExists(std::string_view key) const { return FindKey(key) != nullptr; }

void TPlatformKeyStore::CreateKey(std::string_view key) { EnsureKey(key); }

void TPlatformKeyStore::DeleteKey(std::string_view key) {
  const std::string canonical = CanonicalKeyPath(key);
  // Deleting "\" removes every key.
  std::erase_if(keys_, [&](const TKey& entry) { return IsWithin(entry.path, canonical); });
}

std::vector<std::string> TPlatformKeyStore::SubKeys(std::string_view key) const {
  const std::string canonical = CanonicalKeyPath(key);
  std::vector<std::string> names;
  for (const TKey& entry : keys_) {
    // Direct sub-keys only: the parent of the entry must be the key. The top key is skipped
    // because it has no parent.
    if (entry.path != "\\" && SameText(ParentPath(entry.path), canonical)) {
      names.push_back(entry.path.substr(entry.path.find_last_of('\\') + 1));
    }
  }
  return names;
}

std::optional<TKeyValueType> TPlatformKeyStore::ValueType(std::string_view key, std::string_view name) const {
  if (const TKey* found = FindKey(key)) {
    for (const TValue& value : found->values) {
      if (SameText(value.name, name)) return value.type;
    }
  }
  return std::nullopt;
}

bool TPlatformKeyStore::ValueIsSecret(std::string_view key, std::string_view name) const {
  // ValueExists guards the call, because ExistingValue raises for a missing value.
  return ValueExists(key, name) && ExistingValue(key, name).secret;
}

bool TPlatformKeyStore::ValueExists(std::string_view key, std::string_view name) const {
  return ValueType(key, name).has_value();
}

const TPlatformKeyStore::TValue& TPlatformKeyStore::ExistingValue(std::string_view key, std::string_view name) const {
  if (const TKey* found = FindKey(key)) {
    for (const TValue& value : found->values) {
      if (SameText(value.name, name)) return value;
    }
  }
  throw EPlatformError("The value \"" + std::string(name) + "\" of the key " + CanonicalKeyPath(key) +
                       " does not exist");
}

std::string TPlatformKeyStore::ReadString(std::string_view key, std::string_view name) const {
  const TValue& value = ExistingValue(key, name);
  if (value.type != kvString) {
    throw EPlatformError("The value \"" + value.name + "\" of the key " + CanonicalKeyPath(key) + " is not a string");
  }
  return value.text;
}

int32_t TPlatformKeyStore::ReadInteger(std::string_view key, std::string_view name) const {
  const TValue& value = ExistingValue(key, name);
  if (value.type != kvInteger) {
    throw EPlatformError("The value \"" + value.name + "\" of the key " + CanonicalKeyPath(key) +
                         " is not an integer");
  }
  return value.number;
}

// Creates the key, its parents and an empty value when missing. An existing value keeps the case
// of its name.
TPlatformKeyStore::TValue& TPlatformKeyStore::WritableValue(std::string_view key, std::string_view name) {
  TKey& found = EnsureKey(key);
  for (TValue& value : found.values) {
    if (SameText(value.name, name)) return value;
  }
  TValue& created = found.values.emplace_back();
  created.name = name;
  return created;
}

void TPlatformKeyStore::WriteString(std::string_view key, std::string_view name, std::string_view value, bool secret) {
  TValue& target = WritableValue(key, name);
  // Writing replaces the type, so a string written over an integer turns it into a string.
  target.type = kvString;
  target.text = value;
  target.number = 0;
  target.secret = secret;
}

void TPlatformKeyStore::WriteInteger(std::string_view key, std::string_view name, int32_t value) {
  TValue& target = WritableValue(key, name);
  target.type = kvInteger;
  target.text.clear();
  target.number = value;
  // Integers are never secret: one written over a secret string moves to the main file.
  target.secret = false;
}

void TPlatformKeyStore::DeleteValue(std::string_view key, std::string_view name) {
  // A missing key or value is ignored, and no key is created.
  const std::string canonical = CanonicalKeyPath(key);
  for (TKey& entry : keys_) {
    if (SameText(entry.path, canonical)) {
      std::erase_if(entry.values, [&](const TValue& value) { return SameText(value.name, name); });
    }
  }
}

// Writes each key's line followed by the values whose mark matches `secret`, with keys in the
// order of keys_.
std::string TPlatformKeyStore::Text(bool secret) const {
  std::string text = secret ? "; Secret values of the machine's key store: readable by their owner only.\n"
                            : "; The machine's key store: keys in brackets, then their values.\n";
  for (const TKey& key : keys_) {
    std::string lines;
    for (const TValue& value : key.values) {
      if (value.secret != secret) continue;
      lines += Quote(value.name) + "=";
      lines += value.type == kvString ? std::string(kStringTag) + Quote(value.text)
                                      : std::string(kIntegerTag) + std::to_string(value.number);
      lines += '\n';
    }
    // Keys without values are written to the main file only, so that they survive.
    if (lines.empty() && secret) continue;
    text += "[" + key.path + "]\n" + lines;
  }
  return text;
}

void TPlatformKeyStore::Save() const {
  // Refuses before touching any file, so the unseen secret file is not replaced.
  if (secrets_unreadable_) {
    RaisePlatformError("Cannot save the key store without reading its secret values from", SecretFileName(), EACCES);
  }
  CreateFolders(FolderOfPath(path_));
  const bool has_secrets = std::any_of(keys_.begin(), keys_.end(), [](const TKey& key) {
    return std::any_of(key.values.begin(), key.values.end(), [](const TValue& value) { return value.secret; });
  });
  const std::string secret_file = SecretFileName();
  // When no secret value remains, the old secret file is removed, since the next load would read
  // its values back. A missing file is fine.
  if (has_secrets) {
    WriteFileSafely(secret_file, Text(true), 0600);
  } else if (unlink(secret_file.c_str()) != 0 && errno != ENOENT) {
    RaisePlatformError("Cannot remove the file", secret_file, errno);
  }
  // The main file is written last, with mode 0644 so that others can read it.
  WriteFileSafely(path_, Text(false), 0644);
}

}  // namespace kdb
