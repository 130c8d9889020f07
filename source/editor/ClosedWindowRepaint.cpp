#include "editor/ClosedWindowRepaint.h"

namespace
{
void repaintWhatLayUnder (juce::Rectangle<int> screenArea)
{
    auto& desktop = juce::Desktop::getInstance ();
    for (int i = 0; i < desktop.getNumComponents (); ++i)
        if (auto* window = desktop.getComponent (i); window != nullptr && window->isShowing ())
        {
            const auto covered = window->getLocalArea (nullptr, screenArea).getIntersection (window->getLocalBounds ());
            if (!covered.isEmpty ())
                window->repaint (covered);
        }
}

// Lives as long as the watched window. The repaint waits for the next message:
// by then the closed window is gone from the screen, so the drawing lands on
// what it uncovered.
class ClosingWindowWatcher : private juce::ComponentListener
{
public:
    explicit ClosingWindowWatcher (juce::Component& window) { window.addComponentListener (this); }

private:
    static void repaintLater (const juce::Component& window)
    {
        juce::MessageManager::callAsync ([area = window.getScreenBounds ()] { repaintWhatLayUnder (area); });
    }

    void componentVisibilityChanged (juce::Component& window) override
    {
        if (!window.isVisible ())
            repaintLater (window);
    }

    void componentBeingDeleted (juce::Component& window) override
    {
        window.removeComponentListener (this);
        repaintLater (window);
        delete this;
    }
};
} // namespace

void repaintWhatItCoversOnceClosed (juce::Component& window)
{
    new ClosingWindowWatcher (window); // deletes itself with the window
}
