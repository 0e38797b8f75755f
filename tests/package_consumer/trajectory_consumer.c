/* Plans a small path with the installed planning library, fits its motion with the installed
 * trajectory library and stretches it until it keeps its limits; exits 0 only if it does. */
#include <stdio.h>

#include "veltrane_native_planning.h"
#include "veltrane_trajectory.h"

int main(void) {
    const double waypoints[4] = {0.0, 1.0, 3.0, 4.0};
    const double limit[1] = {1.0};
    const IcspOptions options = {1e-3, 2, 0, 0.0};
    IcspResult* result = NULL;
    VeltraneTrajectory* planned = NULL;
    VeltraneTrajectory* stretched = NULL;
    VeltraneLimitCheck check = {0.0, 0, 0, 0, 0};
    double factor = 0.0;
    int ok =
        veltrane_icsp_plan(waypoints, 4, 1, limit, limit, limit, &options, &result) == 0 &&
        veltrane_trajectory_create(waypoints, 4, 1, result->time_knots, result->time_knot_count,
                                   &planned) == 0 &&
        veltrane_trajectory_feasible_stretch(planned, limit, limit, limit, 0.001, &factor) == 0 &&
        veltrane_trajectory_stretch(planned, factor, &stretched) == 0 &&
        veltrane_trajectory_check_limits(stretched, limit, limit, limit, NULL, &check) == 0 &&
        check.within_limits == 1;
    veltrane_trajectory_free(stretched);
    veltrane_trajectory_free(planned);
    veltrane_icsp_result_free(result);
    printf("installed trajectory package: %s (stretch %.6f)\n", ok ? "keeps the limits" : "fails",
           factor);
    return ok ? 0 : 1;
}
