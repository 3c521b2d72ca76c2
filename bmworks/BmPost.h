#pragma once
// Work handed to the engine thread from any other.

#include <glib.h>

// Runs fn(data) once on the engine thread, after everything posted before it;
// fn's return value is not looked at.
void BmPost(GSourceFunc fn, gpointer data);
