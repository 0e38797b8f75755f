/*
 * A new path for a moving arm, spliced on without stopping.
 *
 * A six-joint arm runs a retimed motion, and a new path arrives part-way through it (the program
 * tries six moments, from 30 % to 55 % of the motion). Rather than braking to rest and planning
 * from there, it samples the running motion at that moment (position, velocity and
 * acceleration, veltrane_trajectory_sample) and retimes the new path from exactly that state:
 * the options record's start velocity and start acceleration, the current position as the
 * first waypoint, rest at the last. Each spliced motion is checked against the limits and its
 * duration printed against stopping first (a motion from the same state to rest a little
 * further on, then a retime of the new path from rest there).
 */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "veltrane_trajectory.h"

enum { GIVEN = 12, JOINTS = 6, NEW = 8 };

static const double velocity_limits[JOINTS] = {2.0, 2.0, 2.5, 3.0, 3.0, 4.0};
static const double acceleration_limits[JOINTS] = {5.0, 5.0, 6.0, 8.0, 8.0, 10.0};
static const double jerk_limits[JOINTS] = {40.0, 40.0, 50.0, 60.0, 60.0, 80.0};

/* A retime of count waypoints from the given start state (NULL: rest) to rest. */
static int32_t retime_from(const double* waypoints, int32_t count, const double* velocity,
                           const double* acceleration, VeltraneTrajectory** trajectory) {
    VeltraneTimingOptions options;
    memset(&options, 0, sizeof options);
    options.size = sizeof options;
    options.start_velocity = velocity;
    options.start_acceleration = acceleration;
    return veltrane_trajectory_retime_ex(waypoints, count, JOINTS, velocity_limits,
                                         acceleration_limits, jerk_limits, &options, trajectory);
}

static int within(const VeltraneTrajectory* trajectory) {
    VeltraneLimitCheck check;
    return veltrane_trajectory_check_limits(trajectory, velocity_limits, acceleration_limits,
                                            jerk_limits, NULL, &check) == 0 &&
           check.within_limits;
}

/* The new path arriving at `now`: the current position, then the waypoints after the next one,
 * bent away from the old ones more and more towards the end. Its splice and stopping first;
 * false when a call fails or a motion leaves the limits. */
static int splice_at(const double* path, const double* knots, const VeltraneTrajectory* running,
                     double now) {
    double fresh[NEW * JOINTS];
    double stop[2 * JOINTS];
    double position[JOINTS], velocity[JOINTS], acceleration[JOINTS];
    VeltraneTrajectory* spliced = NULL;
    VeltraneTrajectory* braking = NULL;
    VeltraneTrajectory* from_rest = NULL;
    double spliced_duration, stopped_duration;
    int ok = 0;
    int i, j, next;

    if (veltrane_trajectory_sample(running, now, position, velocity, acceleration, NULL) != 0) {
        goto done;
    }
    for (next = 0; knots[next] <= now; ++next) {
    }
    memcpy(fresh, position, sizeof position);
    for (i = 1; i < NEW; ++i) {
        const int row = next + 1 + (i - 1) * (GIVEN - 1 - next) / (NEW - 1);
        for (j = 0; j < JOINTS; ++j) {
            fresh[i * JOINTS + j] = path[row * JOINTS + j] + 0.5 * i / (NEW - 1) * cos(j);
        }
    }
    if (retime_from(fresh, NEW, velocity, acceleration, &spliced) != 0) {
        goto done;
    }
    spliced_duration = veltrane_trajectory_duration(spliced);

    /* Stopping first: from the same state to rest where braking at the acceleration limits
     * leaves each joint (twice the distance of an instant deceleration, room for the jerk), then
     * the new path from rest there. */
    memcpy(stop, position, sizeof position);
    for (j = 0; j < JOINTS; ++j) {
        stop[JOINTS + j] = position[j] + velocity[j] * fabs(velocity[j]) / acceleration_limits[j];
    }
    if (retime_from(stop, 2, velocity, acceleration, &braking) != 0) {
        goto done;
    }
    memcpy(fresh, stop + JOINTS, sizeof position);
    if (retime_from(fresh, NEW, NULL, NULL, &from_rest) != 0) {
        goto done;
    }
    stopped_duration =
        veltrane_trajectory_duration(braking) + veltrane_trajectory_duration(from_rest);
    ok = within(spliced) && within(braking) && within(from_rest);
    printf(
        "at %.3f s: spliced %.3f s (%d waypoints), stopping first %.3f s + %.3f s = %.3f s "
        "(the splice: %+.0f%%), within limits: %s\n",
        now, spliced_duration, (int)veltrane_trajectory_waypoint_count(spliced),
        veltrane_trajectory_duration(braking), veltrane_trajectory_duration(from_rest),
        stopped_duration, 100.0 * (spliced_duration / stopped_duration - 1.0), ok ? "yes" : "no");
done:
    veltrane_trajectory_free(spliced);
    veltrane_trajectory_free(braking);
    veltrane_trajectory_free(from_rest);
    return ok;
}

int main(void) {
    static const double shares[] = {0.30, 0.35, 0.40, 0.45, 0.50, 0.55};
    double path[GIVEN * JOINTS];
    double knots[GIVEN];
    VeltraneTrajectory* running = NULL;
    int ok = 0;
    int i, j;

    for (i = 0; i < GIVEN; ++i) {
        const double s = (double)i / (GIVEN - 1);
        for (j = 0; j < JOINTS; ++j) {
            path[i * JOINTS + j] = (1.2 + 0.3 * j) * sin(3.0 * s + 0.7 * j) + 0.4 * s * (j % 3);
        }
    }
    if (retime_from(path, GIVEN, NULL, NULL, &running) == 0 &&
        veltrane_trajectory_time_knots(running, knots) == 0) {
        printf("running: %.6f s; a new path arrives at\n", veltrane_trajectory_duration(running));
        ok = 1;
        for (i = 0; i < (int)(sizeof shares / sizeof shares[0]) && ok; ++i) {
            ok = splice_at(path, knots, running, shares[i] * veltrane_trajectory_duration(running));
        }
    }
    if (!ok) {
        fprintf(stderr, "trajectory: %s\n", veltrane_trajectory_last_error_message());
    }
    veltrane_trajectory_free(running);
    return ok ? 0 : 1;
}
