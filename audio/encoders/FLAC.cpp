/*
 * Binds the libFLAC entry points this program uses, for decoding, encoding and editing metadata,
 * to the members of one table shared across the process. Nothing here calls libFLAC itself.
 * ResolveEntries pairs each member of Entries with the export of the same name and is handed to
 * Library.Load, so the table FLAC() returns is meant for use only after LoadFLACLibrary.
 * FLACLoaded and RequireFLACLibrary let callers check the library's state first.
 */
#include "audio/encoders/FLAC.h"

#include "audio/encoders/CodecLibrary.h"

namespace {

// One library object for the whole process; every function below goes through it.
TCodecLibrary Library("libFLAC.dll");
// Filled member by member by ResolveEntries and read only through FLAC().
TFLACEntries Entries;

// Each line names a member of Entries and, as a string, the libFLAC export it takes. The string
// must match the export letter for letter. A new entry point needs both a member in TFLACEntries
// and a line here.
void ResolveEntries() {
  // A decoder made by new is freed by delete; the two are resolved together.
  Library.Resolve(Entries.FLAC__stream_decoder_new, "FLAC__stream_decoder_new");
  Library.Resolve(Entries.FLAC__stream_decoder_delete, "FLAC__stream_decoder_delete");
  // The serial number matters only to the Ogg init variants; like the other decoder setters,
  // libFLAC accepts it only before init.
  Library.Resolve(Entries.FLAC__stream_decoder_set_ogg_serial_number,
                  "FLAC__stream_decoder_set_ogg_serial_number");
  // Asks the decoder to check the decoded audio against the MD5 sum the stream carries.
  Library.Resolve(Entries.FLAC__stream_decoder_set_md5_checking,
                  "FLAC__stream_decoder_set_md5_checking");
  // These six choose which metadata block types reach the metadata callback: the _all forms cover
  // every type, the _application forms select by application ID.
  Library.Resolve(Entries.FLAC__stream_decoder_set_metadata_respond,
                  "FLAC__stream_decoder_set_metadata_respond");
  Library.Resolve(Entries.FLAC__stream_decoder_set_metadata_respond_application,
                  "FLAC__stream_decoder_set_metadata_respond_application");
  Library.Resolve(Entries.FLAC__stream_decoder_set_metadata_respond_all,
                  "FLAC__stream_decoder_set_metadata_respond_all");
  Library.Resolve(Entries.FLAC__stream_decoder_set_metadata_ignore,
                  "FLAC__stream_decoder_set_metadata_ignore");
  Library.Resolve(Entries.FLAC__stream_decoder_set_metadata_ignore_application,
                  "FLAC__stream_decoder_set_metadata_ignore_application");
  Library.Resolve(Entries.FLAC__stream_decoder_set_metadata_ignore_all,
                  "FLAC__stream_decoder_set_metadata_ignore_all");
  // State and stream properties, read after init or while decoding.
  Library.Resolve(Entries.FLAC__stream_decoder_get_state, "FLAC__stream_decoder_get_state");
  Library.Resolve(Entries.FLAC__stream_decoder_get_md5_checking,
                  "FLAC__stream_decoder_get_md5_checking");
  Library.Resolve(Entries.FLAC__stream_decoder_get_total_samples,
                  "FLAC__stream_decoder_get_total_samples");
  Library.Resolve(Entries.FLAC__stream_decoder_get_channels, "FLAC__stream_decoder_get_channels");
  Library.Resolve(Entries.FLAC__stream_decoder_get_channel_assignment,
                  "FLAC__stream_decoder_get_channel_assignment");
  Library.Resolve(Entries.FLAC__stream_decoder_get_bits_per_sample,
                  "FLAC__stream_decoder_get_bits_per_sample");
  Library.Resolve(Entries.FLAC__stream_decoder_get_sample_rate,
                  "FLAC__stream_decoder_get_sample_rate");
  Library.Resolve(Entries.FLAC__stream_decoder_get_blocksize, "FLAC__stream_decoder_get_blocksize");
  // The byte position decoding has reached in the input.
  Library.Resolve(Entries.FLAC__stream_decoder_get_decode_position,
                  "FLAC__stream_decoder_get_decode_position");
  // Four ways to start decoding: native FLAC or Ogg FLAC, read through the caller's callbacks or
  // from a named file.
  Library.Resolve(Entries.FLAC__stream_decoder_init_stream, "FLAC__stream_decoder_init_stream");
  Library.Resolve(Entries.FLAC__stream_decoder_init_ogg_stream,
                  "FLAC__stream_decoder_init_ogg_stream");
  Library.Resolve(Entries.FLAC__stream_decoder_init_file, "FLAC__stream_decoder_init_file");
  Library.Resolve(Entries.FLAC__stream_decoder_init_ogg_file, "FLAC__stream_decoder_init_ogg_file");
  // finish ends a decode and returns the decoder to its uninitialized state, so it can be set up
  // and inited again. flush drops the input already buffered, and reset restarts decoding from the
  // beginning.
  Library.Resolve(Entries.FLAC__stream_decoder_finish, "FLAC__stream_decoder_finish");
  Library.Resolve(Entries.FLAC__stream_decoder_flush, "FLAC__stream_decoder_flush");
  Library.Resolve(Entries.FLAC__stream_decoder_reset, "FLAC__stream_decoder_reset");
  // Decoding steps: one frame or metadata block, up to the end of the metadata, or the whole
  // stream.
  Library.Resolve(Entries.FLAC__stream_decoder_process_single,
                  "FLAC__stream_decoder_process_single");
  Library.Resolve(Entries.FLAC__stream_decoder_process_until_end_of_metadata,
                  "FLAC__stream_decoder_process_until_end_of_metadata");
  Library.Resolve(Entries.FLAC__stream_decoder_process_until_end_of_stream,
                  "FLAC__stream_decoder_process_until_end_of_stream");
  // Frame skipping and seeking to an absolute sample number.
  Library.Resolve(Entries.FLAC__stream_decoder_skip_single_frame,
                  "FLAC__stream_decoder_skip_single_frame");
  Library.Resolve(Entries.FLAC__stream_decoder_seek_absolute, "FLAC__stream_decoder_seek_absolute");
  // An encoder made by new is freed by delete.
  Library.Resolve(Entries.FLAC__stream_encoder_new, "FLAC__stream_encoder_new");
  Library.Resolve(Entries.FLAC__stream_encoder_delete, "FLAC__stream_encoder_delete");
  // The encoder setters, like the decoder's, take effect only before init.
  Library.Resolve(Entries.FLAC__stream_encoder_set_ogg_serial_number,
                  "FLAC__stream_encoder_set_ogg_serial_number");
  Library.Resolve(Entries.FLAC__stream_encoder_set_verify, "FLAC__stream_encoder_set_verify");
  Library.Resolve(Entries.FLAC__stream_encoder_set_streamable_subset,
                  "FLAC__stream_encoder_set_streamable_subset");
  Library.Resolve(Entries.FLAC__stream_encoder_set_channels, "FLAC__stream_encoder_set_channels");
  Library.Resolve(Entries.FLAC__stream_encoder_set_bits_per_sample,
                  "FLAC__stream_encoder_set_bits_per_sample");
  Library.Resolve(Entries.FLAC__stream_encoder_set_sample_rate,
                  "FLAC__stream_encoder_set_sample_rate");
  // The compression level presets several of the settings that follow, so a specific setting is
  // applied after the level to override it.
  Library.Resolve(Entries.FLAC__stream_encoder_set_compression_level,
                  "FLAC__stream_encoder_set_compression_level");
  Library.Resolve(Entries.FLAC__stream_encoder_set_blocksize, "FLAC__stream_encoder_set_blocksize");
  Library.Resolve(Entries.FLAC__stream_encoder_set_do_mid_side_stereo,
                  "FLAC__stream_encoder_set_do_mid_side_stereo");
  Library.Resolve(Entries.FLAC__stream_encoder_set_loose_mid_side_stereo,
                  "FLAC__stream_encoder_set_loose_mid_side_stereo");
  Library.Resolve(Entries.FLAC__stream_encoder_set_apodization,
                  "FLAC__stream_encoder_set_apodization");
  Library.Resolve(Entries.FLAC__stream_encoder_set_max_lpc_order,
                  "FLAC__stream_encoder_set_max_lpc_order");
  Library.Resolve(Entries.FLAC__stream_encoder_set_qlp_coeff_precision,
                  "FLAC__stream_encoder_set_qlp_coeff_precision");
  Library.Resolve(Entries.FLAC__stream_encoder_set_do_qlp_coeff_prec_search,
                  "FLAC__stream_encoder_set_do_qlp_coeff_prec_search");
  Library.Resolve(Entries.FLAC__stream_encoder_set_do_escape_coding,
                  "FLAC__stream_encoder_set_do_escape_coding");
  Library.Resolve(Entries.FLAC__stream_encoder_set_do_exhaustive_model_search,
                  "FLAC__stream_encoder_set_do_exhaustive_model_search");
  Library.Resolve(Entries.FLAC__stream_encoder_set_min_residual_partition_order,
                  "FLAC__stream_encoder_set_min_residual_partition_order");
  Library.Resolve(Entries.FLAC__stream_encoder_set_max_residual_partition_order,
                  "FLAC__stream_encoder_set_max_residual_partition_order");
  // An estimate of the total samples given ahead of the input, for a stream whose length is known
  // in advance.
  Library.Resolve(Entries.FLAC__stream_encoder_set_total_samples_estimate,
                  "FLAC__stream_encoder_set_total_samples_estimate");
  // Getters; the two verify getters report on the check decoder that runs when verify is on.
  Library.Resolve(Entries.FLAC__stream_encoder_get_state, "FLAC__stream_encoder_get_state");
  Library.Resolve(Entries.FLAC__stream_encoder_get_verify_decoder_state,
                  "FLAC__stream_encoder_get_verify_decoder_state");
  Library.Resolve(Entries.FLAC__stream_encoder_get_verify_decoder_error_stats,
                  "FLAC__stream_encoder_get_verify_decoder_error_stats");
  Library.Resolve(Entries.FLAC__stream_encoder_get_verify, "FLAC__stream_encoder_get_verify");
  Library.Resolve(Entries.FLAC__stream_encoder_get_streamable_subset,
                  "FLAC__stream_encoder_get_streamable_subset");
  Library.Resolve(Entries.FLAC__stream_encoder_get_channels, "FLAC__stream_encoder_get_channels");
  Library.Resolve(Entries.FLAC__stream_encoder_get_bits_per_sample,
                  "FLAC__stream_encoder_get_bits_per_sample");
  Library.Resolve(Entries.FLAC__stream_encoder_get_sample_rate,
                  "FLAC__stream_encoder_get_sample_rate");
  Library.Resolve(Entries.FLAC__stream_encoder_get_blocksize, "FLAC__stream_encoder_get_blocksize");
  Library.Resolve(Entries.FLAC__stream_encoder_get_do_mid_side_stereo,
                  "FLAC__stream_encoder_get_do_mid_side_stereo");
  Library.Resolve(Entries.FLAC__stream_encoder_get_loose_mid_side_stereo,
                  "FLAC__stream_encoder_get_loose_mid_side_stereo");
  Library.Resolve(Entries.FLAC__stream_encoder_get_qlp_coeff_precision,
                  "FLAC__stream_encoder_get_qlp_coeff_precision");
  Library.Resolve(Entries.FLAC__stream_encoder_get_do_qlp_coeff_prec_search,
                  "FLAC__stream_encoder_get_do_qlp_coeff_prec_search");
  Library.Resolve(Entries.FLAC__stream_encoder_get_do_escape_coding,
                  "FLAC__stream_encoder_get_do_escape_coding");
  Library.Resolve(Entries.FLAC__stream_encoder_get_do_exhaustive_model_search,
                  "FLAC__stream_encoder_get_do_exhaustive_model_search");
  Library.Resolve(Entries.FLAC__stream_encoder_get_min_residual_partition_order,
                  "FLAC__stream_encoder_get_min_residual_partition_order");
  Library.Resolve(Entries.FLAC__stream_encoder_get_max_residual_partition_order,
                  "FLAC__stream_encoder_get_max_residual_partition_order");
  Library.Resolve(Entries.FLAC__stream_encoder_get_rice_parameter_search_dist,
                  "FLAC__stream_encoder_get_rice_parameter_search_dist");
  Library.Resolve(Entries.FLAC__stream_encoder_get_total_samples_estimate,
                  "FLAC__stream_encoder_get_total_samples_estimate");
  // Encoder counterparts of the four init variants: native or Ogg, to callbacks or to a named
  // file.
  Library.Resolve(Entries.FLAC__stream_encoder_init_stream, "FLAC__stream_encoder_init_stream");
  Library.Resolve(Entries.FLAC__stream_encoder_init_ogg_stream,
                  "FLAC__stream_encoder_init_ogg_stream");
  Library.Resolve(Entries.FLAC__stream_encoder_init_file, "FLAC__stream_encoder_init_file");
  Library.Resolve(Entries.FLAC__stream_encoder_init_ogg_file, "FLAC__stream_encoder_init_ogg_file");
  // finish encodes the samples still buffered and completes the stream.
  Library.Resolve(Entries.FLAC__stream_encoder_finish, "FLAC__stream_encoder_finish");
  // process takes one buffer per channel; process_interleaved takes the channels' samples
  // interleaved frame by frame.
  Library.Resolve(Entries.FLAC__stream_encoder_process, "FLAC__stream_encoder_process");
  Library.Resolve(Entries.FLAC__stream_encoder_process_interleaved,
                  "FLAC__stream_encoder_process_interleaved");
  // The simple iterator edits the metadata blocks of an existing FLAC file: init opens the file,
  // next and prev move between blocks, and get, set and insert_block_after read and write them.
  Library.Resolve(Entries.FLAC__metadata_simple_iterator_new, "FLAC__metadata_simple_iterator_new");
  Library.Resolve(Entries.FLAC__metadata_simple_iterator_delete,
                  "FLAC__metadata_simple_iterator_delete");
  Library.Resolve(Entries.FLAC__Metadata_simple_iterator_status,
                  "FLAC__Metadata_simple_iterator_status");
  Library.Resolve(Entries.FLAC__metadata_simple_iterator_init,
                  "FLAC__metadata_simple_iterator_init");
  Library.Resolve(Entries.FLAC__metadata_simple_iterator_is_writable,
                  "FLAC__metadata_simple_iterator_is_writable");
  Library.Resolve(Entries.FLAC__metadata_simple_iterator_next,
                  "FLAC__metadata_simple_iterator_next");
  Library.Resolve(Entries.FLAC__metadata_simple_iterator_prev,
                  "FLAC__metadata_simple_iterator_prev");
  Library.Resolve(Entries.FLAC__metadata_simple_iterator_get_block_type,
                  "FLAC__metadata_simple_iterator_get_block_type");
  Library.Resolve(Entries.FLAC__metadata_simple_iterator_get_block,
                  "FLAC__metadata_simple_iterator_get_block");
  Library.Resolve(Entries.FLAC__metadata_simple_iterator_set_block,
                  "FLAC__metadata_simple_iterator_set_block");
  Library.Resolve(Entries.FLAC__metadata_simple_iterator_insert_block_after,
                  "FLAC__metadata_simple_iterator_insert_block_after");
  // Metadata objects, with the cuesheet helpers that add blank tracks and indices and check a
  // finished cuesheet.
  Library.Resolve(Entries.FLAC__metadata_object_new, "FLAC__metadata_object_new");
  Library.Resolve(Entries.FLAC__metadata_object_delete, "FLAC__metadata_object_delete");
  Library.Resolve(Entries.FLAC__metadata_object_cuesheet_insert_blank_track,
                  "FLAC__metadata_object_cuesheet_insert_blank_track");
  Library.Resolve(Entries.FLAC__metadata_object_cuesheet_track_insert_blank_index,
                  "FLAC__metadata_object_cuesheet_track_insert_blank_index");
  Library.Resolve(Entries.FLAC__metadata_object_cuesheet_is_legal,
                  "FLAC__metadata_object_cuesheet_is_legal");
  // Hands the encoder the metadata blocks to write into the stream; like the other setters, it
  // goes before init.
  Library.Resolve(Entries.FLAC__stream_encoder_set_metadata, "FLAC__stream_encoder_set_metadata");
}

} // namespace

// The members are meant for use only once LoadFLACLibrary has run ResolveEntries.
const TFLACEntries& FLAC() {
  return Entries;
}

// Reports the state of the one shared library object.
bool FLACLoaded() {
  return Library.Loaded();
}

// ResolveEntries is passed to Load rather than called here, so the table is filled through the
// library object.
void LoadFLACLibrary() {
  Library.Load(ResolveEntries);
}

// Defers to the library object, which decides what an unloaded library means for the caller.
void RequireFLACLibrary() {
  Library.RequireLoaded();
}
