// The model's remote-configuration operations that are declared outside the
// component's own section of the model.
#include "app/qr_downloader_model.h"

void QrDownloaderModel::_threadGetPlayerUrl() { remoteConfig_.threadGetPlayerUrl(); }

void QrDownloaderModel::useEdition32CatalogueValues() { remoteConfig_.useEdition32Values(); }
