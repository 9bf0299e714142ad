// The connection's bounds in the addon build of the back-pressure tests:
// small enough that a few messages of a few hundred KiB reach them.
#include "ipc/BaseMessageClient.h"

ConnectionBounds LibraryConnectionBounds()
{
    ConnectionBounds bounds;
    bounds.undeliveredBytes = 1024 * 1024;
    return bounds;
}
