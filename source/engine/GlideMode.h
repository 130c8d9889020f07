#pragma once

// The glide mode chosen by the parameter "glideMode", numbered as its choices.
enum class GlideMode : int
{
    Sweep = 0,
    Slide = 1,
    Legato = 2,
    Always = 3,
    Stepped = 4
};
