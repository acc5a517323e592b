// QDBServer: the database server program. Until the server layer is in place it reports the
// engine's version.
#include <iostream>

#include "frame/kdbversion.h"

int main() {
  std::cout << "QDBServer " << kdb::kEngineVersionText << '\n';
  return 0;
}
