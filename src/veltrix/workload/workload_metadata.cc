/*
 * Answers name and description queries for workloads and tasks from two maps, each filled on first
 * use and unchanged afterwards. Workload names are literals here, while their descriptions, and
 * both texts of a task, come from the string table. An unknown identifier yields an empty string,
 * not an error.
 */
#include "veltrix/workload/workload_metadata.h"

#include <algorithm>

#include "base/string_table.h"
#include "base/string_util.h"

namespace veltrix {

namespace {

std::string message(const std::string& key) {
  return base::StringTable::instance()->get_string(key, "", "", "", "");
}

// Identifier 410 names the CPU and the GPU RAW workload alike.
constexpr struct {
  int id;
  // Serves both as the displayed name and as the source of the description's key, so renaming a
  // workload also changes the key that is looked up.
  const char* name;
} kDescribedWorkloads[] = {
    {101, "File Compression"},  {102, "Navigation"},        {103, "HTML5 Browser"},
    {104, "PDF Viewer"},        {105, "Photo Library"},     {201, "Clang"},
    {202, "Text Processing"},   {203, "Asset Compression"}, {302, "Background Blur"},
    {305, "Face Tracking"},     {306, "Super Resolution"},  {401, "Horizon Detection"},
    {403, "HDR"},               {404, "Photo Editor"},      {405, "Photo Filter"},
    {409, "Video Filter"},      {410, "RAW"},               {501, "Ray Tracer"},
    {502, "Structure from Motion"}, {503, "Feature Matching"}, {505, "Path Tracer"},
    {601, "Particle Physics"},  {602, "Fluid Simulation"},  {603, "Game Physics"},
    {701, "Video Encoder"},     {702, "Audio Encoder"},     {703, "Video Player"},
};

// Rows without a description.
constexpr struct {
  // Of these identifiers, only 301 has a row in the factory tables; the others are names alone.
  int id;
  const char* name;
} kUndescribedWorkloads[] = {
    {301, "Object Detection"},
    {1112, "Image Classification MobileNet V1 (HP)"},
    {1113, "Image Classification MobileNet V1 (Q)"},
    {1122, "Image Segmentation (HP)"},
    {1123, "Image Segmentation (Q)"},
    {1132, "Pose Estimation (HP)"},
    {1133, "Pose Estimation (Q)"},
    {1142, "Object Detection (HP)"},
    {1143, "Object Detection (Q)"},
    {1152, "Face Detection (HP)"},
    {1153, "Face Detection (Q)"},
    {1162, "Depth Estimation (F16)"},
    {1163, "Depth Estimation (I8)"},
    {1172, "Style Transfer (HP)"},
    {1173, "Style Transfer (Q)"},
    {1182, "Image Super Resolution (HP)"},
    {1183, "Image Super Resolution (Q)"},
    {1212, "Text Classification (HP)"},
    {1213, "Text Classification (Q)"},
    {1222, "Machine Translation (HP)"},
    {1223, "Machine Translation (Q)"},
    {1232, "Image Classification MobileNet V3 Large Minimalistic (HP)"},
    {1233, "Image Classification MobileNet V3 Large Minimalistic (Q)"},
    {1242, "Image Classification MobileViT XXS (HP)"},
    {1243, "Image Classification MobileViT XXS (Q)"},
    {2001, "Gemma_2B_Q4"},
    {2002, "Gemma_7B_Q4"},
    {2021, "Llama2_7B_Q4"},
    {2026, "Llama3.1_8B_Instruct_Q4"},
    {2028, "Llama3.2_1B_Instruct_Q4"},
    {2030, "Llama3.2_3B_Instruct_Q4"},
    {2031, "Phi3_3800M_4k_Q4"},
    {2033, "Phi3.5_3800M_Q4"},
    {2035, "Phi4_3800M_Q4"},
    {2044, "Mistral0.3_7B_Q4"},
    {2101, "Text Generation"},
    {2102, "Text Summarization"},
    {2103, "Text Improvement"},
    {2106, "Code Generation"},
    {2107, "Code Repair"},
};

const Metadata* find_row(const std::map<int, Metadata>& rows, int id) {
  const auto it = rows.find(id);
  // The pointer goes into the map itself and stays good because both maps are static and constant.
  return it == rows.end() ? nullptr : &it->second;
}

}  // namespace

// "Photo Library" becomes "photo_library_description". Only spaces are replaced; other punctuation
// would pass into the key as it is.
std::string workload_description_key(const std::string& name) {
  std::string key = base::downcase(name);
  std::replace(key.begin(), key.end(), ' ', '_');
  return key + "_description";
}

const std::map<int, Metadata>& workload_metadata() {
  // The lambda runs once, on the first call, and fetches every description then. The string table
  // must be ready by that time, and texts it changes later do not reach these rows.
  static const std::map<int, Metadata> kRows = [] {
    std::map<int, Metadata> rows;
    for (const auto& row : kDescribedWorkloads)
      rows[row.id] = Metadata{row.name, message(workload_description_key(row.name))};
    // Runs second, so an identifier present in both lists would lose its description to this loop.
    // The string table is not asked for these rows.
    for (const auto& row : kUndescribedWorkloads) rows[row.id] = Metadata{row.name, ""};
    return rows;
  }();
  return kRows;
}

const std::map<int, Metadata>& task_metadata() {
  // As with the workloads, the texts are fixed at the first call.
  static const std::map<int, Metadata> kRows = {
      {kTaskSystemInformation,
       {message("task_system_information"), message("task_system_information_description")}},
      {kTaskUpload, {message("task_upload"), message("task_upload_description")}},
  };
  return kRows;
}

std::string workload_name(int workload) {
  const Metadata* row = find_row(workload_metadata(), workload);
  return row != nullptr ? row->name : std::string();
}

std::string workload_description(int workload) {
  const Metadata* row = find_row(workload_metadata(), workload);
  // Empty both for an unknown identifier and for a row without a description; workload_name()
  // tells the two apart, since each row has a name.
  return row != nullptr ? row->description : std::string();
}

std::string task_name(int task) {
  const Metadata* row = find_row(task_metadata(), task);
  return row != nullptr ? row->name : std::string();
}

std::string task_description(int task) {
  const Metadata* row = find_row(task_metadata(), task);
  return row != nullptr ? row->description : std::string();
}

}  // namespace veltrix
