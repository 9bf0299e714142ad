// Network byte order, as winsock provides it.
#pragma once

#include <arpa/inet.h>
