// The base of objects that engine containers hold without knowing their type (objects of a sparse
// bitmap's leaves, entries of an object stack). Deleting through the base is safe.
#pragma once

namespace kdb {

class TKDBObject {
 public:
  TKDBObject() = default;
  TKDBObject(const TKDBObject&) = default;
  TKDBObject& operator=(const TKDBObject&) = default;
  virtual ~TKDBObject() = default;
};

}  // namespace kdb
