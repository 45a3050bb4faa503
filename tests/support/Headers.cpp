// The one source of the target whose precompiled headers the test programs share.
