/*
 * Looks up numbers in a run record's "metadata" object, checking each level's type before going
 * deeper.
 */
#include "lidar_core/run_record.h"

namespace ombrivo {

// The pointer refers into `record`, so it must not outlive it.
const ordered_json* run_metadata_number(const ordered_json& record, const char* key) {
    if (!record.is_object()) return nullptr;
    const auto md = record.find("metadata");
    if (md == record.end() || !md->is_object()) return nullptr;
    const auto v = md->find(key);
    if (v == md->end() || !v->is_number()) return nullptr;
    return &*v;
}

double run_metadata_real(const ordered_json& record, const char* key) {
    const ordered_json* v = run_metadata_number(record, key);
    return v ? v->get<double>() : 0.0;
}

}  // namespace ombrivo
