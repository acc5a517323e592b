#include "frame/kdbcommon/kdbstream.h"
