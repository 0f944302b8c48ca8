#include "qv/commands/records.h"
#include "qv/serve/records.h"
#include "qv/transfer/generate_spec.h"

namespace qv::commands {

void register_command_records(desc::Registry& r) {
  r.ref<SaveFilter>();
  r.ref<ScriptBeside>();
  r.ref<ScriptsBeside>();
  r.ref<CompareScript>();
  r.ref<CopyProgress>();
  r.ref<CopyRequest>();
  r.ref<ExportRequest>();
  r.ref<ExportTarget>();
  r.ref<LoadOutcome>();
  r.ref<LoadProgress>();
  r.ref<LoadPreview>();
  r.ref<LoadRequest>();
  r.ref<FileState>();
  r.ref<NoState>();
  r.ref<ScriptVcs>();
  r.ref<ConsoleCopyLeft>();
  r.ref<TakenConsoleCopy>();
  r.ref<GenerateSpec>();
  r.ref<serve::DeviceId>();
  r.ref<serve::SharingState>();
  r.ref<serve::Someone>();
}

}  // namespace qv::commands
