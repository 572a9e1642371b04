#pragma once

// Moved: the helper lives in tests/support.
#include "support/StdoutCapture.h"
