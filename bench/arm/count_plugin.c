// qemu TCG plugin: counts the guest instructions executed between the
// region marks of bench/arm/region.h (HINT #112 opens, HINT #113 closes;
// both are no-ops on hardware) and writes "regions <n> instructions <sum>"
// to the file given as out=<path> (standard error without it) at exit.
// The marks themselves are not counted. Counting is per executed
// instruction, so it models no caches, latencies or issue width.
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <qemu-plugin.h>

QEMU_PLUGIN_EXPORT int qemu_plugin_version = QEMU_PLUGIN_VERSION;

// The guest runs its measured code on one thread; the inline adds of idle
// threads' blocks do not race with it.
static uint64_t executed;
static uint64_t region_start;
static uint64_t region_sum;
static uint64_t regions;
static int open_regions;
static const char* out_path;

enum { kOpen = 0xD503201Fu | (112u << 5), kClose = 0xD503201Fu | (113u << 5) };

static uint32_t word_of(const struct qemu_plugin_insn* insn) {
  uint32_t word = 0;
  if (qemu_plugin_insn_size(insn) == 4) memcpy(&word, qemu_plugin_insn_data(insn), 4);
  return word;
}

static void on_open(unsigned int vcpu, void* data) {
  (void)vcpu;
  (void)data;
  if (open_regions++ == 0) region_start = executed;
}

static void on_close(unsigned int vcpu, void* data) {
  (void)vcpu;
  (void)data;
  if (open_regions == 0) return;
  if (--open_regions == 0) {
    region_sum += executed - region_start;
    ++regions;
  }
}

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
  (void)id;
  const size_t n = qemu_plugin_tb_n_insns(tb);
  int marked = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t word = word_of(qemu_plugin_tb_get_insn(tb, i));
    if (word == kOpen || word == kClose) marked = 1;
  }
  if (!marked) {
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &executed, n);
    return;
  }
  // A block with a mark counts instruction by instruction, so the mark
  // sees exactly the instructions before it.
  for (size_t i = 0; i < n; ++i) {
    struct qemu_plugin_insn* insn = qemu_plugin_tb_get_insn(tb, i);
    const uint32_t word = word_of(insn);
    if (word == kOpen) {
      qemu_plugin_register_vcpu_insn_exec_cb(insn, on_open, QEMU_PLUGIN_CB_NO_REGS, NULL);
    } else if (word == kClose) {
      qemu_plugin_register_vcpu_insn_exec_cb(insn, on_close, QEMU_PLUGIN_CB_NO_REGS, NULL);
    } else {
      qemu_plugin_register_vcpu_insn_exec_inline(insn, QEMU_PLUGIN_INLINE_ADD_U64, &executed, 1);
    }
  }
}

static void on_guest_exit(qemu_plugin_id_t id, void* data) {
  (void)id;
  (void)data;
  char line[96];
  snprintf(line, sizeof line, "regions %" PRIu64 " instructions %" PRIu64 "\n", regions,
           region_sum);
  FILE* out = out_path != NULL ? fopen(out_path, "w") : NULL;
  if (out != NULL) {
    fputs(line, out);
    fclose(out);
  } else {
    qemu_plugin_outs(line);
  }
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info,
                                           int argc, char** argv) {
  if (strcmp(info->target_name, "aarch64") != 0) return 1;
  for (int i = 0; i < argc; ++i) {
    if (strncmp(argv[i], "out=", 4) == 0) out_path = argv[i] + 4;
    else return 1;
  }
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
  qemu_plugin_register_atexit_cb(id, on_guest_exit, NULL);
  return 0;
}
