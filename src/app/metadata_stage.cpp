#include "app/metadata_stage.h"

namespace tessaline {

// Placeholder until the ExifTool reader lands: reads nothing.
void run_metadata_stage(MetadataStageContext& ctx) {
    if (ctx.files.empty()) {
        ctx.emit_text(ctx.stage_prefix + "Metadata scan (0/0 files)");
        return;
    }
}

}  // namespace tessaline
