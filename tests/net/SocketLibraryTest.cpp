#include "net/SocketLibrary.h"

#include <gtest/gtest.h>

#include "net/SocketPlatform.h"
