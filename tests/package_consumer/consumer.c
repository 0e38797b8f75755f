/* Plans a small path with the installed library; exits 0 only on a plausible result. */
#include <stdio.h>

#include "veltrane_native_planning.h"

int main(void) {
    const double waypoints[4] = {0.0, 1.0, 3.0, 4.0};
    const double limit[1] = {1.0};
    const IcspOptions options = {1e-3, 50, 0, 0.0};
    IcspResult* result = NULL;
    const int32_t status =
        veltrane_icsp_plan(waypoints, 4, 1, limit, limit, limit, &options, &result);
    const int ok = status == VELTRANE_STATUS_OK && result != NULL && result->time_knot_count == 4;
    veltrane_icsp_result_free(result);
    printf("installed package: %s\n", ok ? "plans" : "fails");
    return ok ? 0 : 1;
}
