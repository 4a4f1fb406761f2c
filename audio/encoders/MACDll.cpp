/*
 * Holds the process's single loader and entry table for the Monkey's Audio library and exposes
 * them through four free functions. LoadMACLibrary hands ResolveEntries to the loader to fill the
 * table by name. MACDll() returns that table, MACLoaded reports whether the load happened, and
 * RequireMACLibrary raises when it did not.
 */
#include "audio/encoders/MACDll.h"

#include "audio/encoders/CodecLibrary.h"

namespace {

TCodecLibrary Library("MACDll.dll");
// Its fields keep their null defaults until a load runs ResolveEntries, so reading MACDll() before
// a load yields only nulls.
TMACDllEntries Entries;

void ResolveEntries() {
  Library.Resolve(Entries.ProgressCallback, "ProgressCallback");
  Library.Resolve(Entries.RemoveTag, "RemoveTag");
  Library.Resolve(Entries.CompressFile, "CompressFile");
  Library.Resolve(Entries.ConvertFile, "ConvertFile");
  Library.Resolve(Entries.DecompressFile, "DecompressFile");
  Library.Resolve(Entries.FillWaveFormatEx, "FillWaveFormatEx");
  Library.Resolve(Entries.FillWaveHeader, "FillWaveHeader");
  Library.Resolve(Entries.GetID3Tag, "GetID3Tag");
  Library.Resolve(Entries.GetInterfaceCompatibility, "GetInterfaceCompatibility");
  Library.Resolve(Entries.GetVersionNumber, "GetVersionNumber");
  Library.Resolve(Entries.ShowFileInfoDialog, "ShowFileInfoDialog");
  Library.Resolve(Entries.TagFileSimple, "TagFileSimple");
  Library.Resolve(Entries.VerifyFile, "VerifyFile");
  Library.Resolve(Entries.c_APECompress_AddData, "c_APECompress_AddData");
  Library.Resolve(Entries.c_APECompress_Create, "c_APECompress_Create");
  Library.Resolve(Entries.c_APECompress_Destroy, "c_APECompress_Destroy");
  Library.Resolve(Entries.c_APECompress_Finish, "c_APECompress_Finish");
  Library.Resolve(Entries.c_APECompress_GetBufferBytesAvailable,
                  "c_APECompress_GetBufferBytesAvailable");
  Library.Resolve(Entries.c_APECompress_Kill, "c_APECompress_Kill");
  Library.Resolve(Entries.c_APECompress_LockBuffer, "c_APECompress_LockBuffer");
  Library.Resolve(Entries.c_APECompress_Start, "c_APECompress_Start");
  Library.Resolve(Entries.c_APECompress_UnlockBuffer, "c_APECompress_UnlockBuffer");
  // This entry is exported under its stdcall decoration, where @8 counts eight bytes of arguments,
  // so a lookup by the plain name would not find it.
  Library.Resolve(Entries.c_APEDecompress_CreateW, "_c_APEDecompress_CreateW@8");
  Library.Resolve(Entries.c_APEDecompress_Destroy, "c_APEDecompress_Destroy");
  Library.Resolve(Entries.c_APEDecompress_GetData, "c_APEDecompress_GetData");
  Library.Resolve(Entries.c_APEDecompress_GetInfo, "c_APEDecompress_GetInfo");
  Library.Resolve(Entries.c_APEDecompress_Seek, "c_APEDecompress_Seek");
  Library.Resolve(Entries.TagFileItems, "TagFileItems");
}

} // namespace

const TMACDllEntries& MACDll() {
  return Entries;
}

bool MACLoaded() {
  return Library.Loaded();
}

void LoadMACLibrary() {
  Library.Load(ResolveEntries);
}

void RequireMACLibrary() {
  Library.RequireLoaded();
}
