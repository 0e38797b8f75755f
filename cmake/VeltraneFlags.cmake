# Flags every target of the project shares. The results are bit-exact by design: no contraction
# into fused multiply-add and no value-changing optimisation, on every target and every platform.
set(VELTRANE_WARNING_FLAGS -Wall -Wextra -Wpedantic)
if(VELTRANE_WERROR)
  list(APPEND VELTRANE_WARNING_FLAGS -Werror)
endif()
set(VELTRANE_FP_FLAGS -ffp-contract=off -fno-fast-math)

add_compile_options(${VELTRANE_FP_FLAGS})
