// Ovrel: exact, streaming conversion of 3D point caches (PC2 and MDD).
//
// Everything fallible returns an ovrel::Status (<ovrel/status.h>): ok(), or a
// code with the system's errno where the system gave a reason; Message() is
// the full reason, Summary() the short one. Nothing throws across the API but
// std::bad_alloc where a caller's own container must grow.
//
// Converting files, the way the programs do:
//
//   ovrel::Request request;                           // <ovrel/request.h>
//   SetOption(request, ovrel::Option::kFps, "24");    // each option given, as text
//   if (auto refused = ovrel::CheckRequest(request)) ... RefusalText(*refused, names)
//   ovrel::ConversionRun run(request);                // <ovrel/run.h>
//   ovrel::ConvertResult result;
//   ovrel::Status status = run.Convert("walk.pc2", result);
//   // result.output, result.format, result.samples, result.timing,
//   // result.loadHint and result.warnings tell what was written.
//
// A refusal names Options, not flags: the caller words it (RefusalText with
// its own names). ChooseOutput gives an input's output path and format,
// OptionsFor the pipeline's ConvertOptions.
//
// Streaming by hand: open a ByteSource (<ovrel/byte_source.h>: FileSource,
// or your own subclass over memory), read its header with ReadCacheInfo
// (<ovrel/cache_info.h>), open an OutputFile (<ovrel/output_file.h>), call
// Convert (<ovrel/convert.h>), then out.Commit() on success or out.Abort():
// Convert neither commits nor aborts. Memory stays a few chunk buffers
// whatever the cache; nothing is named before Commit.
//
// Whole records in memory: ReadPc2/ReadMdd (<ovrel/records.h>)
// fill a PointCache (<ovrel/point_cache.h>); whatever they return, the
// caller frees the record with FreePointCache (or holds it in a
// PointCachePtr). Sample ranges of caches larger than memory:
// ReadPc2Samples/ReadMddSamples into the caller's buffer.
//
// Previews: WritePreview (<ovrel/preview.h>) writes a self-contained HTML
// page or a PNG strip of frames of any cache read by sample; a
// ConversionRun writes the request's preview of each output it commits.
//
// Reports: CheckCache (<ovrel/check.h>) gives the findings of --check, and
// DiffCaches (<ovrel/diff.h>) the comparison of two caches; the package
// conventions are values in <ovrel/packages.h>, the axis spaces and their
// permutations in <ovrel/axes.h>, timing and the rule of evenly spaced times
// in <ovrel/timing.h>, the retiming arithmetic in <ovrel/retime.h>, the
// formats a conversion reads and writes in <ovrel/formats.h>.
#pragma once

#include "ovrel/axes.h"
#include "ovrel/byte_source.h"
#include "ovrel/cache_format.h"
#include "ovrel/cache_info.h"
#include "ovrel/check.h"
#include "ovrel/convert.h"
#include "ovrel/diff.h"
#include "ovrel/formats.h"
#include "ovrel/gltf.h"
#include "ovrel/gltf_cache.h"
#include "ovrel/mdd.h"
#include "ovrel/obj.h"
#include "ovrel/output_file.h"
#include "ovrel/packages.h"
#include "ovrel/paths.h"
#include "ovrel/pc2.h"
#include "ovrel/point_cache.h"
#include "ovrel/preview.h"
#include "ovrel/records.h"
#include "ovrel/request.h"
#include "ovrel/retime.h"
#include "ovrel/run.h"
#include "ovrel/status.h"
#include "ovrel/timing.h"
#include "ovrel/version.h"
