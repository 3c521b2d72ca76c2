#pragma once
// Feeding the appsrc elements of a recording pipeline from the pre-record
// buffers: need-data starts an idle source on the engine loop that pushes
// what there is each turn, enough-data ends it.

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

class BmTextCut;

// The appsrc callbacks; recording is the pipeline's BmRecording.
void StartFeedVideo(GstAppSrc* appsrc, guint length, gpointer recording);
void StopFeedVideo(GstAppSrc* appsrc, gpointer recording);
void StartFeedAudio(GstAppSrc* appsrc, guint length, gpointer recording);
void StopFeedAudio(GstAppSrc* appsrc, gpointer recording);
void StartFeedSubtitle(GstAppSrc* appsrc, guint length, gpointer recording);
void StopFeedSubtitle(GstAppSrc* appsrc, gpointer recording);

// Hands a track's appsrc its callbacks (with the recording) and caps.
void ConnectFeedVideo(GstElement* appsrc, gpointer recording, const char* caps);
void ConnectFeedAudio(GstElement* appsrc, gpointer recording, const char* caps);
void ConnectFeedSubtitle(GstElement* appsrc, gpointer recording, const char* caps);

// Sets the muxer to take its inputs in time order and to rewrite its header
// only when asked, cuts the text track before it reaches splitmuxsink, and
// gives a picture that lasts beyond its frame rate its duration back at the
// muxer.
void ProbeMuxInputs(GstElement* muxbin, BmTextCut& textCut);

// A condition the engine cannot run without: logs the text and ends the program.
void BmAssert(bool ok, const char* text);
