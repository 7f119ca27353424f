// Matrix-multiply kernels of the inference engine's GPU back end.
