#pragma once

// A test program that links tavrune_refusedaudioreads stands in front of libcdio's audio reads:
// every read of the disc image whose data file is named here fails with EIO, as on a drive
// that cannot read audio at all.
#include <string>

// Refuses the reads of this data file from now on; an empty name refuses nothing.
void RefuseAudioReads(std::string DataFile);
