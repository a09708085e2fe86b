#pragma once

// Whether the owner-drawn controls draw through the desktop's style or in the flat classic look.
// The classic look is the application style "Windows" (set with -style windows or by a test);
// every other style counts as themed.
class ThemeBinding
{
public:
    static bool IsThemeActiveAndAppThemed();
};
