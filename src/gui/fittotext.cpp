#include "gui/fittotext.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/radiobut.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/window.h>

#include <algorithm>
#include <vector>

bool ShowsTextOfItsOwn(const wxWindow& control) {
    return dynamic_cast<const wxStaticText*>(&control) != nullptr ||
           dynamic_cast<const wxCheckBox*>(&control) != nullptr ||
           dynamic_cast<const wxRadioButton*>(&control) != nullptr ||
           dynamic_cast<const wxButton*>(&control) != nullptr || dynamic_cast<const wxChoice*>(&control) != nullptr ||
           dynamic_cast<const wxComboBox*>(&control) != nullptr ||
           dynamic_cast<const wxStaticBitmap*>(&control) != nullptr;
}

void FitControlsToText(wxWindow& window) {
    struct Item {
        wxWindow* control;
        wxRect was;  // as made
        wxRect now;
        bool moved;
    };
    std::vector<Item> items;
    for (wxWindow* child : window.GetChildren()) {
        if (child->IsTopLevel()) continue;
        items.push_back({child, child->GetRect(), child->GetRect(), false});
    }
    if (items.empty()) return;
    const wxSize client = window.GetClientSize();
    int rightmost = 0;
    for (const Item& item : items) rightmost = std::max(rightmost, item.was.GetRight() + 1);
    const int margin = std::max(client.x - rightmost, 0);

    // What each control needs: its best size, and for push buttons stacked in a column of the
    // template (the same left edge and width) the widest of them, so that the column stays one.
    std::vector<wxSize> wanted(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        if (ShowsTextOfItsOwn(*items[i].control)) wanted[i] = items[i].control->GetBestSize();
    auto isButton = [](const Item& item) { return dynamic_cast<wxButton*>(item.control) != nullptr; };
    for (size_t i = 0; i < items.size(); ++i) {
        if (!isButton(items[i])) continue;
        for (size_t j = 0; j < items.size(); ++j) {
            if (j == i || !isButton(items[j]) || items[j].was.x != items[i].was.x ||
                items[j].was.width != items[i].was.width)
                continue;
            wanted[i].x = std::max(wanted[i].x, items[j].control->GetBestSize().x);
        }
    }

    std::vector<size_t> order(items.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return items[a].was.x < items[b].was.x; });
    auto sameRow = [](const wxRect& a, const wxRect& b) { return a.y < b.y + b.height && b.y < a.y + a.height; };

    for (size_t i : order) {
        Item& item = items[i];
        if (!ShowsTextOfItsOwn(*item.control)) continue;
        const wxSize best = wanted[i];
        if (best.y > item.now.height) {
            // Grown about its middle, so that it stays in line with its row, but never above the
            // client area.
            item.now.y = std::max(item.now.y - (best.y - item.now.height) / 2, 0);
            item.now.height = best.y;
        }
        if (best.x <= item.now.width) continue;
        const int grow = best.x - item.now.width;
        item.now.width = best.x;
        for (Item& other : items) {
            if (&other == &item || other.was.x < item.was.GetRight() || !sameRow(other.was, item.was)) continue;
            other.now.x += grow;
            other.moved = true;
        }
    }
    // The rows may have pushed the buttons of a column along by different amounts: the column is
    // lined up again on its rightmost button, taking along what stands to the right on each row.
    auto sameColumn = [&](const Item& a, const Item& b) {
        return isButton(a) && isButton(b) && a.was.x == b.was.x && a.was.width == b.was.width;
    };
    for (size_t i : order) {
        int target = items[i].now.x;
        for (const Item& other : items)
            if (sameColumn(items[i], other)) target = std::max(target, other.now.x);
        for (Item& member : items) {
            if (!sameColumn(items[i], member) || member.now.x >= target) continue;
            const int along = target - member.now.x;
            for (Item& other : items)
                if (&other == &member || (other.was.x >= member.was.GetRight() && sameRow(other.was, member.was))) {
                    other.now.x += along;
                    other.moved = true;
                }
        }
    }

    int needed = 0;
    for (const Item& item : items) needed = std::max(needed, item.now.GetRight() + 1 + margin);
    const int wider = needed - client.x;
    if (wider > 0) {
        for (Item& item : items) {
            if (item.moved || item.was.GetRight() + 1 + margin < client.x - 2) continue;
            // Such a button keeps its distance from the right edge, also when it grew itself.
            if (isButton(item) && item.was.x > client.x / 2)
                item.now.x = item.was.GetRight() + 1 + wider - item.now.width;
            else if (!ShowsTextOfItsOwn(*item.control) || dynamic_cast<wxComboBox*>(item.control) != nullptr ||
                     dynamic_cast<wxChoice*>(item.control) != nullptr)
                item.now.width += wider;
        }
        window.SetClientSize(client.x + wider, client.y);
    }
    // A control now taller than its place pushes the rows under it down, as far as it reaches
    // into them. A drop-down list's template gives the height of its open list, not of the closed
    // box, which takes the toolkit's height: the rows under it keep the gap that the window's
    // other rows keep from each other.
    auto isDropDown = [](const Item& item) {
        return dynamic_cast<wxComboBox*>(item.control) != nullptr || dynamic_cast<wxChoice*>(item.control) != nullptr;
    };
    auto isLabel = [](const Item& item) { return dynamic_cast<wxStaticText*>(item.control) != nullptr; };
    // The smallest gap between two controls one above the other, leaving out labels (a label
    // stands closer over its own control) and drop-down lists.
    int rowGap = 0;
    for (const Item& upper : items)
        for (const Item& lower : items) {
            if (isLabel(upper) || isLabel(lower) || isDropDown(upper) || isDropDown(lower) ||
                upper.now.x >= lower.now.GetRight() + 1 || lower.now.x >= upper.now.GetRight() + 1)
                continue;
            const int gap = lower.now.y - upper.now.GetBottom() - 1;
            if (gap > 0 && (rowGap == 0 || gap < rowGap)) rowGap = gap;
        }
    std::vector<size_t> byTop(items.size());
    for (size_t i = 0; i < byTop.size(); ++i) byTop[i] = i;
    std::stable_sort(byTop.begin(), byTop.end(), [&](size_t a, size_t b) { return items[a].was.y < items[b].was.y; });
    for (size_t i : byTop) {
        for (size_t j : byTop) {
            const Item& upper = items[i];
            const Item& lower = items[j];
            // What it reaches, with the gap that stays under it.
            wxRect reach = upper.now;
            reach.height += isDropDown(upper) ? rowGap : 0;
            if (lower.was.y <= upper.was.y || !lower.now.Intersects(reach)) continue;
            if (lower.was.y < upper.was.GetBottom()) continue;  // beside it, not under it
            const int down = reach.GetBottom() + 1 - lower.now.y;
            const int from = lower.was.y;
            for (Item& other : items)
                if (other.was.y >= from) other.now.y += down;
        }
    }

    int lowest = 0, lowestWas = 0;
    for (const Item& item : items) {
        if (item.now != item.was) item.control->SetSize(item.now);
        lowest = std::max(lowest, item.now.GetBottom() + 1);
        lowestWas = std::max(lowestWas, item.was.GetBottom() + 1);
    }
    // The bottom margin stays what it was.
    const int bottom = lowest + std::max(client.y - lowestWas, 0);
    if (bottom > window.GetClientSize().y) window.SetClientSize(window.GetClientSize().x, bottom);
}
