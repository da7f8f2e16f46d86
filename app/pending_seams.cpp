// Seams of the start-up and shutdown order that later pieces fill. Each definition
// here is removed when its component lands; until then the program still builds,
// starts, logs, parses its parameters and shuts down in order.
#include "app/entry.h"
#include "app/qr_downloader_impl.h"
#include "app/qr_downloader_model.h"
#include "utility/log.h"


