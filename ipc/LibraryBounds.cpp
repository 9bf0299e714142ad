#include "ipc/BaseMessageClient.h"

ConnectionBounds LibraryConnectionBounds()
{
    return {};
}
