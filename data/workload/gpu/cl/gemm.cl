// Matrix-multiply kernels of the inference engine's GPU back end:
// C (M × N) = A (M × K) × B (K × N), row-major floats, plus a bias per
// column (bias type 1) or per row (bias type 0) in the _bias forms.
//
// A work group computes a square tile of C whose side is its local x size;
// each work item computes 8 consecutive rows of one column, so the local y
// size is the side ÷ 8. The two local-memory arguments each hold one tile
// (side × side floats) of A and of B. The blocked forms are launched only
// when M, N and K are multiples of the side and read without bounds tests;
// the others pad partial tiles with zeros and write only inside C.

#define ROWS_PER_ITEM 8

inline void gemm_body(int M, int N, int K, __global const float* A, __global const float* B,
                      __global const float* bias, __global float* C, int bias_type,
                      __local float* tile_a, __local float* tile_b, const int full) {
  const int side = get_local_size(0);
  const int lx = get_local_id(0);
  const int ly = get_local_id(1);
  const int col0 = get_group_id(0) * side;
  const int row0 = get_group_id(1) * side;
  const int col = col0 + lx;
  float acc[ROWS_PER_ITEM];
  for (int i = 0; i < ROWS_PER_ITEM; ++i) acc[i] = 0.0f;

  for (int k0 = 0; k0 < K; k0 += side) {
    // Every item of the group loads its share and reaches both barriers,
    // also items outside C.
    for (int i = 0; i < ROWS_PER_ITEM; ++i) {
      const int r = ly * ROWS_PER_ITEM + i;
      const int ar = row0 + r;
      const int ac = k0 + lx;
      tile_a[r * side + lx] = (full || (ar < M && ac < K)) ? A[(long)ar * K + ac] : 0.0f;
      const int br = k0 + r;
      tile_b[r * side + lx] = (full || (br < K && col < N)) ? B[(long)br * N + col] : 0.0f;
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    for (int kk = 0; kk < side; ++kk) {
      const float b = tile_b[kk * side + lx];
      for (int i = 0; i < ROWS_PER_ITEM; ++i)
        acc[i] += tile_a[(ly * ROWS_PER_ITEM + i) * side + kk] * b;
    }
    barrier(CLK_LOCAL_MEM_FENCE);
  }

  if (!full && col >= N) return;
  for (int i = 0; i < ROWS_PER_ITEM; ++i) {
    const int row = row0 + ly * ROWS_PER_ITEM + i;
    if (!full && row >= M) return;
    float value = acc[i];
    if (bias_type == 1)
      value += bias[col];
    else if (bias_type == 0)
      value += bias[row];
    C[(long)row * N + col] = value;
  }
}

__kernel void gemm_block_size(int M, int N, int K, __global const float* A,
                              __global const float* B, __global float* C,
                              __local float* tile_a, __local float* tile_b) {
  gemm_body(M, N, K, A, B, 0, C, 2, tile_a, tile_b, 1);
}

__kernel void gemm_block_size_bias(int M, int N, int K, __global const float* A,
                                   __global const float* B, __global const float* bias,
                                   __global float* C, int bias_type, __local float* tile_a,
                                   __local float* tile_b) {
  gemm_body(M, N, K, A, B, bias, C, bias_type, tile_a, tile_b, 1);
}

__kernel void gemm_non_block_size(int M, int N, int K, __global const float* A,
                                  __global const float* B, __global float* C,
                                  __local float* tile_a, __local float* tile_b) {
  gemm_body(M, N, K, A, B, 0, C, 2, tile_a, tile_b, 0);
}

__kernel void gemm_non_block_size_bias(int M, int N, int K, __global const float* A,
                                       __global const float* B, __global const float* bias,
                                       __global float* C, int bias_type, __local float* tile_a,
                                       __local float* tile_b) {
  gemm_body(M, N, K, A, B, bias, C, bias_type, tile_a, tile_b, 0);
}
